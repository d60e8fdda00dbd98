/*
 * Stores one changed record together with all that hangs on it: the row, its tag and full-text
 * rows, its derived links and the event that logs the change. The previous event supplies the old
 * state and provenance, from which the new provenance is worked out before anything is written.
 * Then the row is written, the indexes and links are rebuilt from it where needed, and the event
 * is appended last. The steps share the caller's connection and stop at the first error, so the
 * caller's transaction has to undo what was already written.
 */
#include "memory/records/record_write.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/json_reader.h"
#include "core/try.h"
#include "memory/links/derived_links.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_event.h"
#include "memory/store/provenance.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// One approved key is enough for its whole group. Keys that belong to no group, such as tags and
// props, approve nothing, and without an `approved` array the answer is false.
bool group_approved(std::string_view group, const Json& extra) {
  const Json approved = key_or_null(extra, "approved");
  if (!approved.is_array()) return false;
  const auto keys = field_group_keys(group);
  return std::any_of(approved.begin(), approved.end(), [&](const Json& name) {
    return name.is_string() && std::find(keys.begin(), keys.end(), name.get_ref<const std::string&>()) != keys.end();
  });
}

Json next_provenance(const Json& previous_state, Json provenance, const Json& snapshot, std::string_view kind,
                     const Actor& actor, const Json& extra) {
  // A fork takes the starting provenance as it is, whoever the actor is.
  if (kind == "record.forked") return provenance;
  const bool person = is_person_actor(actor);
  for (auto group : kFieldGroups) {
    const bool approved = group_approved(group, extra);
    // An untouched group keeps its old value. An approved one is set again even when its content
    // is equal, so a person who resends an agent's text takes it over. Without a previous state,
    // every group is set.
    if (!previous_state.is_null() && !approved && field_group_unchanged(group, previous_state, snapshot)) continue;
    // A person's write alone is not enough for true. When a person's restore moves a record to a
    // new place, the placement changed but was not approved and the kind is not "record.moved", so
    // it becomes false.
    const bool set_by_person =
        person && (approved || kind == "record.created" || (group == "placement" && kind == "record.moved"));
    if (!provenance.is_object()) provenance = Json::object();
    provenance[std::string(group)] = set_by_person;
  }
  return provenance;
}

// Whether every array and object of `value` lies within `levels` levels,
// the outermost counted as one.
bool nests_within(const Json& value, std::size_t levels) {
  // Plain values take no level. For {"a":[1]} two levels suffice: the object uses one and the
  // array the other, while with one level the array is reached at 0 and the answer is false.
  if (!value.is_structured()) return true;
  if (levels == 0) return false;
  return std::all_of(value.begin(), value.end(), [&](const Json& member) { return nests_within(member, levels - 1); });
}

// Used when no stored row was passed in. On a conflict the existing row is changed in place and
// keeps its `seq`, which its full-text row is keyed by; `account_id` also stays as first inserted.
// Columns, placeholders and values must stay in the same order.
std::expected<void, ApiError> upsert_row(const MemoryStore& store, DbConnection& connection, const MemoryRecord& r) {
  TRY(run_statement(
      connection,
      "INSERT INTO memory_records(id,account_id,type,title,body,data,props,tags,parent_id,position,blob_id,revision,"
      "created_at,updated_at,created_by,updated_by,deleted_at,trashed_with,forked_from,forked_at) "
      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) "
      "ON CONFLICT(id) DO UPDATE SET type=excluded.type,title=excluded.title,body=excluded.body,data=excluded.data,"
      "props=excluded.props,tags=excluded.tags,parent_id=excluded.parent_id,position=excluded.position,"
      "blob_id=excluded.blob_id,revision=excluded.revision,created_at=excluded.created_at,"
      "updated_at=excluded.updated_at,created_by=excluded.created_by,updated_by=excluded.updated_by,"
      "deleted_at=excluded.deleted_at,trashed_with=excluded.trashed_with,forked_from=excluded.forked_from,"
      "forked_at=excluded.forked_at",
      r.id, store.account_id(), r.type, r.title, r.body, r.data, r.props, r.tags, r.parent_id, r.position, r.blob_id,
      r.revision, r.created_at, r.updated_at, r.created_by, r.updated_by, r.deleted_at, r.trashed_with, r.forked_from,
      r.forked_at));
  return {};
}

DbValue db_value(const std::string& text) { return text; }
// An empty optional is bound as NULL, which is how a restore clears `deleted_at`; an empty string
// stays a string.
DbValue db_value(const std::optional<std::string>& text) { return text ? DbValue(*text) : DbValue(nullptr); }
DbValue db_value(const std::optional<std::int64_t>& number) { return number ? DbValue(*number) : DbValue(nullptr); }

// Writes only the columns of the stored row that the change gives new
// values: a move then leaves the title, type and blob indexes as they are,
// instead of writing every index entry of the row again, and commits fewer
// pages.
std::expected<void, ApiError> update_row(DbConnection& connection, const MemoryRecord& stored, const MemoryRecord& r) {
  std::string assignments;
  std::vector<DbValue> values;
  // Room for every column and the id, so the list never moves its values.
  values.reserve(19);
  // Adds the assignment and its value in one step, so placeholders and values keep the same order:
  // a new title and revision give "title=?,revision=?". Names go into the SQL text as they are and
  // must be fixed column names. A column added to the table needs a call below and a larger
  // reserve, now 18 columns plus the id.
  const auto column = [&](std::string_view name, const auto& before, const auto& after) {
    if (before == after) return;
    if (!assignments.empty()) assignments += ',';
    assignments.append(name).append("=?");
    values.push_back(db_value(after));
  };
  column("type", stored.type, r.type);
  column("title", stored.title, r.title);
  column("body", stored.body, r.body);
  column("data", stored.data, r.data);
  column("props", stored.props, r.props);
  column("tags", stored.tags, r.tags);
  column("parent_id", stored.parent_id, r.parent_id);
  column("position", stored.position, r.position);
  column("blob_id", stored.blob_id, r.blob_id);
  column("revision", stored.revision, r.revision);
  column("created_at", stored.created_at, r.created_at);
  column("updated_at", stored.updated_at, r.updated_at);
  column("created_by", stored.created_by, r.created_by);
  column("updated_by", stored.updated_by, r.updated_by);
  column("deleted_at", stored.deleted_at, r.deleted_at);
  column("trashed_with", stored.trashed_with, r.trashed_with);
  column("forked_from", stored.forked_from, r.forked_from);
  column("forked_at", stored.forked_at, r.forked_at);
  // Without this, equal rows would lead to an UPDATE with an empty SET list, which is not valid
  // SQL.
  if (values.empty()) return {};
  // Must be the last value, because the WHERE placeholder follows all assignments.
  values.push_back(r.id);
  auto statement = TRY(from_database(
      connection.prepare_cached(fmt::format("UPDATE memory_records SET {} WHERE id=?", assignments))));
  TRY(from_database(statement.bind_values(values)));
  while (TRY(from_database(statement.step()))) {
  }
  return {};
}

// Whether the tag rows and the full-text row of `r` read as those of `stored`.
bool same_index_text(const MemoryRecord& stored, const MemoryRecord& r) {
  const auto url = [](const MemoryRecord& record) { return key_or_null(json_object_or_empty(record.data), "url"); };
  // Of the data only `url` is indexed, so other data changes need no new index rows. Equal data
  // text settles it without parsing. The blob counts because its label is part of the searched
  // text.
  return stored.title == r.title && stored.body == r.body && stored.tags == r.tags && stored.blob_id == r.blob_id &&
         (stored.data == r.data || url(stored) == url(r));
}

// The tag rows and the full-text row, rebuilt from the row just written.
std::expected<void, ApiError> index_row(DbConnection& connection, const MemoryRecord& record) {
  // Can only be read once the row exists, so the row has to be written before this is called.
  const auto seq = TRY(query_integer(connection, "SELECT seq FROM memory_records WHERE id=?", record.id));
  const auto tags = string_list_or_empty(record.tags);
  // All old tags go first, so tags the record no longer has do not remain.
  TRY(run_statement(connection, "DELETE FROM memory_tags WHERE record_id=?", record.id));
  for (const auto& tag : tags) TRY(run_statement(connection, "INSERT INTO memory_tags VALUES (?,?)", record.id, tag));

  std::vector<std::string> body_parts = {record.body};
  if (const Json url = key_or_null(json_object_or_empty(record.data), "url"); url.is_string()) {
    body_parts.push_back(url.get<std::string>());
  }
  if (record.blob_id) {
    if (const auto blob = TRY(select_blob(connection, *record.blob_id))) body_parts.push_back(format_blob_label(*blob));
  }
  TRY(run_statement(connection, "DELETE FROM memory_search WHERE rowid=?", seq));
  // The address and the file label are joined to the body by line breaks and searched as body
  // text. The rowid is the record's `seq`, which ties a hit to its record.
  TRY(run_statement(connection, "INSERT INTO memory_search(rowid,title,body,tags) VALUES (?,?,?,?)", seq, record.title,
                    fmt::format("{}", fmt::join(body_parts, "\n")), fmt::format("{}", fmt::join(tags, " "))));
  return {};
}

}  // namespace

std::expected<std::int64_t, ApiError> write_record_change(const MemoryStore& store, DbConnection& connection,
                                                          const MemoryRecord& record, std::string_view kind,
                                                          const Actor& actor,
                                                          const std::optional<std::string>& base_revision,
                                                          bool refresh_links, Json extra,
                                                          const MemoryRecord* stored) {
  // Has to be read before the new event is appended, or the record would be compared with itself.
  auto previous = TRY(read_record_provenance(store, connection, record.id, std::nullopt));
  // A caller can pass a provenance to start from in `extra`; the comparison of groups still uses
  // the state of the previous event.
  Json start = extra.is_object() && extra.contains("provenance") ? extra["provenance"] : std::move(previous.provenance);
  Json snapshot = record_snapshot_json(record);
  Json provenance = next_provenance(previous.state, std::move(start), snapshot, kind, actor, extra);

  // The short update is only right against the row of the same record. A null or a different one
  // leads to the full upsert and a rebuilt index.
  const bool stored_here = stored != nullptr && stored->id == record.id;
  if (stored_here) {
    TRY(update_row(connection, *stored, record));
  } else {
    TRY(upsert_row(store, connection, record));
  }
  if (!stored_here || !same_index_text(*stored, record)) TRY(index_row(connection, record));
  if (refresh_links) TRY(rebuild_derived_links(store, connection, record));

  // The snapshot, compared above, becomes the event's data: it holds the
  // body, which is not copied again.
  Json data = std::move(snapshot);
  // Keys in `extra` replace snapshot keys of the same name. Its values are moved out here, so
  // anything that reads `extra`, such as the provenance step, must come earlier.
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) data[key] = std::move(value);
  }
  // A group that is missing counts as not set by a person. This runs before `provenance` is moved
  // into the data below.
  const bool all_person = std::all_of(kFieldGroups.begin(), kFieldGroups.end(), [&](std::string_view group) {
    return key_or_null(provenance, group) == Json(true);
  });
  data["provenance"] = std::move(provenance);
  data["contentBy"] = all_person ? "person" : "unreviewed";
  // `approved` is only an input to the provenance step and is not kept in the event.
  data.erase("approved");
  std::string text = json_text(data);
  const auto seq =
      TRY(append_memory_event_text(store, connection, record.id, kind, actor, record.revision, base_revision, text));
  // The record's next write reads this event back: it finds the value here
  // instead of parsing the text, unless the text would not read back (it
  // could not be written, or it nests too deep for the reader).
  if (!text.empty() && nests_within(data, kDefaultJsonDepth)) {
    // Both values are moved away, so this has to stay after the append, which needs the text, and
    // after the depth check, which needs the data.
    store.written_event_data() = WrittenEventData{std::move(text), std::move(data)};
  }
  return seq;
}

}  // namespace elvast::memory
