#include "memory/links/linked_records.h"

#include "core/text.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/links/memory_edge.h"
#include "memory/schema/record_type.h"
#include "memory/store/record_walks.h"
#include "memory/text/json_value.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kLinkedBodyChars = 160;

constexpr std::string_view kOutgoingSql =
    "SELECT * FROM memory_edges WHERE source_id IN (SELECT value FROM json_each(?)) AND target_id NOT IN (SELECT "
    "value FROM json_each(?)) ORDER BY created_at LIMIT 500";
constexpr std::string_view kIncomingSql =
    "SELECT * FROM memory_edges WHERE target_id IN (SELECT value FROM json_each(?)) AND source_id NOT IN (SELECT "
    "value FROM json_each(?)) ORDER BY created_at LIMIT 500";

}  // namespace

std::expected<Json, ApiError> edges_with_records_json(const MemoryStore& store, DbConnection& connection,
                                                      std::string_view sql, std::string_view ids_json,
                                                      bool outgoing) {
  auto links = TRY(from_database(query_rows(connection, sql, read_memory_edge_row, ids_json, ids_json)));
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
  const std::string ids_json = json_text(Json(ids));
  auto outgoing = TRY(edges_with_records_json(store, connection, kOutgoingSql, ids_json, true));
  auto incoming = TRY(edges_with_records_json(store, connection, kIncomingSql, ids_json, false));
  return Json{{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
}

std::expected<Json, ApiError> list_record_links(MemoryStore& store, std::string_view record_id) {
  return store.read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    const auto record = TRY(require_record(store, connection, record_id));
    return record_links_json(store, connection, record);
  });
}

}  // namespace elvast::memory
