/*
 * Carries events between memory_events rows, MemoryEvent and JSON. Both ways of appending end in
 * append_memory_event_text, which fills in the id, account and time and inserts the row. Reading
 * keeps actor and data as raw text; event_json parses them later and boils the data down to a
 * short history entry.
 */
#include "memory/store/memory_event.h"

#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/uuid.h"
#include "memory/store/record_snapshot.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

// A longer actor id is cut rather than refused, so its length cannot keep an event from being
// written.
constexpr std::size_t kActorIdMaxChars = 100;

}  // namespace

DbResult<MemoryEvent> read_memory_event_row(const DbRow& row) {
  // Values are taken by position, so this list has to match the table's ten columns in order. Only
  // record_id, revision and base_revision may be NULL; account_id is read just to keep the places
  // right.
  auto columns = read_columns<std::int64_t, std::string, std::string, std::optional<std::string>, std::string,
                              std::string, std::optional<std::string>, std::optional<std::string>, std::string,
                              std::string>(row);
  if (!columns) return std::unexpected(std::move(columns).error());
  // Column order of memory_events: seq, id, account_id, record_id, kind,
  // actor, revision, base_revision, data, created_at.
  auto& [seq, id, account, record_id, kind, actor, revision, base_revision, data, created_at] = *columns;
  (void)account;
  // Filled by member order. Several neighbours share a type, so swapping two here or in the struct
  // would still compile and mix up their values.
  return MemoryEvent{seq,   std::move(id),     std::move(record_id),     std::move(kind),
                     std::move(actor), std::move(revision), std::move(base_revision), std::move(data),
                     std::move(created_at)};
}

Json actor_json(const Actor& actor) {
  // Filled in place and in key order: every event names its actor, and a
  // value built from a list of pairs copies each pair first.
  Json::object_t json;
  // The hint end() is right only while keys arrive in ascending order, here id, kind, role; a new
  // key belongs in its sorted place.
  if (actor.id) json.emplace_hint(json.end(), "id", first_chars(*actor.id, kActorIdMaxChars));
  json.emplace_hint(json.end(), "kind", actor.kind.value_or("person"));
  if (actor.role) json.emplace_hint(json.end(), "role", *actor.role);
  return Json(std::move(json));
}

// An absent kind counts as a person, the same default actor_json stores. The presence of a role is
// what counts, so even an empty one answers false.
bool is_person_actor(const Actor& actor) { return (!actor.kind || *actor.kind == "person") && !actor.role; }

std::expected<std::int64_t, ApiError> append_memory_event(const MemoryStore& store, DbConnection& connection,
                                                          const std::optional<std::string>& record_id,
                                                          std::string_view kind, const Actor& actor,
                                                          const std::optional<std::string>& revision,
                                                          const std::optional<std::string>& base_revision,
                                                          const Json& data) {
  return append_memory_event_text(store, connection, record_id, kind, actor, revision, base_revision, json_text(data));
}

std::expected<std::int64_t, ApiError> append_memory_event_text(const MemoryStore& store, DbConnection& connection,
                                                               const std::optional<std::string>& record_id,
                                                               std::string_view kind, const Actor& actor,
                                                               const std::optional<std::string>& revision,
                                                               const std::optional<std::string>& base_revision,
                                                               std::string_view data_text) {
  // data_text is stored as given, without being parsed; text that is not JSON shows up only later,
  // as nulls in event_json.
  auto inserted = connection.execute(
      "INSERT INTO memory_events(id,account_id,record_id,kind,actor,revision,base_revision,data,created_at) "
      "VALUES (?,?,?,?,?,?,?,?,?)",
      new_uuid_string(), store.account_id(), record_id, kind, json_text(actor_json(actor)), revision, base_revision,
      data_text, now_timestamp());
  if (!inserted) return std::unexpected(api_error_from_database(inserted.error()));
  // This is the last insert on the connection, so no other insert may come between the statement
  // above and this call.
  return connection.last_insert_rowid();
}

Json event_json(const MemoryEvent& event, bool inherited) {
  Json entry = {
      {"seq", event.seq},
      {"kind", event.kind},
      {"actor", parse_json_or_null(event.actor)},
      {"revision", json_or_null(event.revision)},
      {"baseRevision", json_or_null(event.base_revision)},
      {"at", event.created_at},
  };
  if (inherited) entry["inherited"] = true;
  const Json data = parse_json_or_null(event.data);
  // Returning here leaves title, type and the other keys out of a purged entry instead of showing
  // them as null.
  if (key_or_null(data, "purged") == Json(true)) {
    entry["purged"] = true;
    return entry;
  }
  for (const char* key : {"title", "type", "parentId"}) entry[key] = key_or_null(data, key);
  const Json body = key_or_null(data, "body");
  // Counts bytes, not characters: a body of "é" gives 2 in UTF-8. An empty body gives 0, a missing
  // one null.
  entry["bytes"] = body.is_string() ? Json(body.get_ref<const std::string&>().size()) : Json(nullptr);
  entry["deleted"] = !key_or_null(data, "deletedAt").is_null();
  // An edge's type appears twice, here and as the entry's own type, since both come from the same
  // key of the data.
  if (const Json edge_id = key_or_null(data, "edgeId"); !edge_id.is_null()) {
    entry["edge"] = {{"id", edge_id}, {"targetId", key_or_null(data, "targetId")}, {"type", key_or_null(data, "type")}};
  }
  // Unlike title, type and parentId, these keys are left out when they have no value.
  for (const char* key : {"from", "with"}) {
    if (Json value = key_or_null(data, key); !value.is_null()) entry[key] = std::move(value);
  }
  return entry;
}

std::string format_blob_label(const MemoryBlob& blob) { return blob.file_name + " " + blob.mime; }

}  // namespace elvast::memory
