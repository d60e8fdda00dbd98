#include "memory/links/linked_records.h"

#include <unordered_set>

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
// made. The list is joined rather than tested with IN, so no temporary table
// is built for each read.
constexpr std::string_view kOutgoingSql =
    "SELECT e.* FROM json_each(?) j CROSS JOIN memory_edges e ON e.source_id=j.value ORDER BY e.created_at";
constexpr std::string_view kIncomingSql =
    "SELECT e.* FROM json_each(?) j CROSS JOIN memory_edges e ON e.target_id=j.value ORDER BY e.created_at";

// The first 500 links of the statement whose far end lies outside `inside`.
std::expected<std::vector<Json>, ApiError> links_leaving(DbConnection& connection, std::string_view sql,
                                                         std::string_view ids_json,
                                                         const std::unordered_set<std::string>& inside,
                                                         bool outgoing) {
  auto statement = TRY(from_database(connection.prepare_cached(sql)));
  TRY(from_database(statement.bind_all(ids_json)));
  std::vector<Json> links;
  while (links.size() < kMaxListedLinks && TRY(from_database(statement.step()))) {
    Json link = TRY(from_database(read_memory_edge_row(statement.row())));
    if (inside.contains(link[outgoing ? "targetId" : "sourceId"].get_ref<const std::string&>())) continue;
    links.push_back(std::move(link));
  }
  return links;
}

}  // namespace

std::expected<Json, ApiError> edges_with_records_json(const MemoryStore& store, DbConnection& connection,
                                                      const std::vector<std::string>& ids, bool outgoing) {
  const std::unordered_set<std::string> inside(ids.begin(), ids.end());
  auto links =
      TRY(links_leaving(connection, outgoing ? kOutgoingSql : kIncomingSql, json_text(Json(ids)), inside, outgoing));
  Json list = Json::array();
  for (auto& link : links) {
    const std::string other_id = link[outgoing ? "targetId" : "sourceId"];
    const auto other = TRY(select_record(store, connection, other_id));
    if (!other || !other->is_live()) continue;
    const auto holder = TRY(find_block_owner(store, connection, *other));
    Json record = {{"id", other->id}, {"title", other->title}, {"type", other->type}};
    if (is_block_type(other->type)) record["body"] = first_chars(other->body, kLinkedBodyChars);
    record["root"] = holder && holder->id != other->id
                         ? Json{{"id", holder->id}, {"title", holder->title}, {"type", holder->type}}
                         : Json(nullptr);
    link["record"] = std::move(record);
    list.push_back(std::move(link));
  }
  return list;
}

std::expected<Json, ApiError> record_links_json(const MemoryStore& store, DbConnection& connection,
                                                const MemoryRecord& record) {
  const std::vector<std::string> ids = is_block_type(record.type)
                                           ? std::vector<std::string>{record.id}
                                           : TRY(subtree_ids(connection, record.id, true, false));
  auto outgoing = TRY(edges_with_records_json(store, connection, ids, true));
  auto incoming = TRY(edges_with_records_json(store, connection, ids, false));
  return Json{{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
}

std::expected<Json, ApiError> list_record_links(MemoryStore& store, std::string_view record_id) {
  return read_snapshot(store, [&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_links_json(store, connection, record);
  });
}

}  // namespace elvast::memory
