#include "memory/links/linked_records.h"

#include <optional>
#include <unordered_set>

#include <fmt/format.h>

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/schema/record_type.h"
#include "memory/store/read_snapshot.h"
#include "memory/store/record_walks.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kLinkedBodyChars = 160;

constexpr std::size_t kMaxListedLinks = 500;

// The links at one end of the records of a JSON list, in the order they were
// made, each with what the answer shows of the record at its far end (its
// name and place, whether it is live, the text of a block) and of the record
// holding that one when it is a block: read in the one statement, as most
// linked blocks stand right under their page, rather than a read of the far
// ends after the links and of each holder after that. The far end and its
// holder are joined to the link, never filtered by the join, so the rows are
// the links themselves; the list is joined rather than tested with IN, so no
// temporary table is built for each read, and so is the far end's type. A
// single record, as most are, is matched on its own: the list is parsed
// anew on every run, which cost more than the lookups of its links.
std::string links_sql(const char* near, const char* far, bool single) {
  return fmt::format(
      "SELECT e.*,o.id AS far_id,o.title AS far_title,o.type AS far_type,o.parent_id AS far_parent,o.deleted_at AS "
      "far_deleted,CASE WHEN {0} THEN o.body ELSE '' END AS far_body,h.id AS holder_id,h.title AS "
      "holder_title,h.type AS holder_type FROM {3} LEFT JOIN memory_records o ON o.id=e.{2} AND o.account_id=?2 "
      "LEFT JOIN memory_records h ON {0} AND h.id=o.parent_id AND h.account_id=?2 {4}ORDER BY e.created_at",
      block_type_sql("o.type"), near, far,
      single ? "memory_edges e" : fmt::format("json_each(?1) j CROSS JOIN memory_edges e ON e.{}=j.value", near),
      single ? fmt::format("WHERE e.{}=?1 ", near) : "");
}

// The record at a link's far end, as the link's answer names it; none when
// it is missing or in the trash.
std::expected<std::optional<Json>, ApiError> far_end_json(const MemoryStore& store, DbConnection& connection,
                                                          const DbRow& row) {
  auto id = TRY(from_database(row.optional_text("far_id")));
  if (!id) return std::nullopt;
  MemoryRecord other;
  other.id = std::move(*id);
  other.title = TRY(from_database(row.text("far_title")));
  other.type = TRY(from_database(row.text("far_type")));
  other.parent_id = TRY(from_database(row.optional_text("far_parent")));
  other.deleted_at = TRY(from_database(row.optional_text("far_deleted")));
  if (!other.is_live()) return std::nullopt;
  Json::object_t record;
  const bool block = is_block_type(other.type);
  if (block) {
    record.emplace("body", first_chars(TRY(from_database(row.text_view("far_body"))), kLinkedBodyChars));
  }
  record.emplace("root", nullptr);
  if (block) {
    // The holder read with the link stands for the walk up unless it is a
    // block itself, when the whole walk is taken.
    std::optional<MemoryRecord> holder;
    if (auto holder_id = TRY(from_database(row.optional_text("holder_id")))) {
      holder.emplace();
      holder->id = std::move(*holder_id);
      holder->title = TRY(from_database(row.text("holder_title")));
      holder->type = TRY(from_database(row.text("holder_type")));
      if (is_block_type(holder->type)) holder = TRY(find_block_owner(store, connection, other));
    }
    if (holder && holder->id != other.id) {
      record["root"] = Json{{"id", std::move(holder->id)}, {"title", std::move(holder->title)},
                            {"type", std::move(holder->type)}};
    }
  }
  record.emplace("id", std::move(other.id));
  record.emplace("title", std::move(other.title));
  record.emplace("type", std::move(other.type));
  return Json(std::move(record));
}

// The ids of one record's links, as a set and as the JSON list the
// statements join: made once for both directions.
struct LinkEnds {
  explicit LinkEnds(const std::vector<std::string>& ids)
      : ids(ids), inside(ids.begin(), ids.end()), list(ids.size() == 1 ? std::string() : json_text_list(ids)) {}
  const std::vector<std::string>& ids;
  std::unordered_set<std::string> inside;
  std::string list;  // the JSON list of more than one
};

// The first 500 links whose far end lies outside the id set, less those
// whose far end is missing or in the trash.
std::expected<Json, ApiError> edges_leaving_json(const MemoryStore& store, DbConnection& connection,
                                                 const LinkEnds& ends, bool outgoing) {
  // By direction, then for one record or a list of them.
  static const std::string kSql[2][2] = {
      {links_sql("target_id", "source_id", false), links_sql("target_id", "source_id", true)},
      {links_sql("source_id", "target_id", false), links_sql("source_id", "target_id", true)}};
  const bool single = ends.ids.size() == 1;
  auto statement = TRY(from_database(connection.prepare_cached(kSql[outgoing][single])));
  TRY(from_database(statement.bind_all(single ? ends.ids.front() : ends.list, store.account_id())));
  const char* far = outgoing ? "targetId" : "sourceId";
  Json::array_t list;
  for (std::size_t listed = 0; listed < kMaxListedLinks && TRY(from_database(statement.step()));) {
    Json link = TRY(from_database(read_memory_edge_row(statement.row())));
    if (ends.inside.contains(link[far].get_ref<const std::string&>())) continue;
    ++listed;
    auto record = TRY(far_end_json(store, connection, statement.row()));
    if (!record) continue;
    link.get_ref<Json::object_t&>().emplace("record", std::move(*record));
    list.push_back(std::move(link));
  }
  return Json(std::move(list));
}

}  // namespace

std::expected<Json, ApiError> record_links_json(const MemoryStore& store, DbConnection& connection,
                                                const MemoryRecord& record) {
  const std::vector<std::string> ids = is_block_type(record.type)
                                           ? std::vector<std::string>{record.id}
                                           : TRY(subtree_ids(connection, record.id, true, false));
  return links_of_ids_json(store, connection, ids);
}

std::expected<Json, ApiError> links_of_ids_json(const MemoryStore& store, DbConnection& connection,
                                                const std::vector<std::string>& ids) {
  const LinkEnds ends(ids);
  auto outgoing = TRY(edges_leaving_json(store, connection, ends, true));
  auto incoming = TRY(edges_leaving_json(store, connection, ends, false));
  return Json{{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
}

std::expected<Json, ApiError> list_record_links(MemoryStore& store, std::string_view record_id) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_links_json(store, connection, record);
  });
}

}  // namespace elvast::memory
