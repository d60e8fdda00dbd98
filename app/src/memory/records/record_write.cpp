#include "memory/records/record_write.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/try.h"
#include "memory/links/derived_links.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_event.h"
#include "memory/store/provenance.h"
#include "memory/store/record_snapshot.h"
#include "memory/store/store_queries.h"

namespace elvast::memory {
namespace {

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
  if (kind == "record.forked") return provenance;
  const bool person = is_person_actor(actor);
  for (auto group : kFieldGroups) {
    const bool approved = group_approved(group, extra);
    if (!previous_state.is_null() && !approved && field_group_unchanged(group, previous_state, snapshot)) continue;
    const bool set_by_person =
        person && (approved || kind == "record.created" || (group == "placement" && kind == "record.moved"));
    if (!provenance.is_object()) provenance = Json::object();
    provenance[std::string(group)] = set_by_person;
  }
  return provenance;
}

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

// The tag rows and the full-text row, rebuilt from the row just written.
std::expected<void, ApiError> index_row(DbConnection& connection, const MemoryRecord& record) {
  const auto seq = TRY(query_integer(connection, "SELECT seq FROM memory_records WHERE id=?", record.id));
  const auto tags = string_list_or_empty(record.tags);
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
  TRY(run_statement(connection, "INSERT INTO memory_search(rowid,title,body,tags) VALUES (?,?,?,?)", seq, record.title,
                    fmt::format("{}", fmt::join(body_parts, "\n")), fmt::format("{}", fmt::join(tags, " "))));
  return {};
}

}  // namespace

std::expected<std::int64_t, ApiError> write_record_change(const MemoryStore& store, DbConnection& connection,
                                                          const MemoryRecord& record, std::string_view kind,
                                                          const Actor& actor,
                                                          const std::optional<std::string>& base_revision,
                                                          bool refresh_links, Json extra) {
  const auto previous = TRY(read_record_provenance(store, connection, record.id, std::nullopt));
  Json start = extra.is_object() && extra.contains("provenance") ? extra["provenance"] : previous.provenance;
  const Json snapshot = record_snapshot_json(record);
  Json provenance = next_provenance(previous.state, std::move(start), snapshot, kind, actor, extra);

  TRY(upsert_row(store, connection, record));
  TRY(index_row(connection, record));
  if (refresh_links) TRY(rebuild_derived_links(store, connection, record));

  Json data = snapshot;
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) data[key] = std::move(value);
  }
  const bool all_person = std::all_of(kFieldGroups.begin(), kFieldGroups.end(), [&](std::string_view group) {
    return key_or_null(provenance, group) == Json(true);
  });
  data["provenance"] = std::move(provenance);
  data["contentBy"] = all_person ? "person" : "unreviewed";
  data.erase("approved");
  return append_memory_event(store, connection, record.id, kind, actor, record.revision, base_revision, data);
}

}  // namespace elvast::memory
