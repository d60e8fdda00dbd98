#include "memory/store/record_walks.h"

#include <fmt/format.h>

#include "core/try.h"
#include "db/db_query.h"
#include "memory/schema/record_type.h"

namespace elvast::memory {
namespace {

constexpr std::size_t kMaxPathEntries = 33;
constexpr int kMaxOwnerSteps = 65;

}  // namespace

std::expected<Json, ApiError> record_path(const MemoryStore& store, DbConnection& connection,
                                          const MemoryRecord& record) {
  std::vector<Json> reversed;
  std::optional<std::string> current = record.parent_id;
  while (current) {
    auto ancestor = TRY(select_record(store, connection, *current));
    if (!ancestor) break;
    reversed.push_back(Json{{"id", ancestor->id}, {"title", ancestor->title}, {"type", ancestor->type}});
    if (reversed.size() >= kMaxPathEntries) break;
    current = ancestor->parent_id;
  }
  return Json(std::vector<Json>(reversed.rbegin(), reversed.rend()));
}

std::expected<std::optional<MemoryRecord>, ApiError> find_block_owner(const MemoryStore& store,
                                                                      DbConnection& connection,
                                                                      const MemoryRecord& record) {
  MemoryRecord current = record;
  int steps_left = kMaxOwnerSteps;
  while (is_block_type(current.type)) {
    if (steps_left == 0) return current;
    if (!current.parent_id) return std::nullopt;
    auto parent = TRY(select_record(store, connection, *current.parent_id));
    if (!parent) return std::nullopt;
    --steps_left;
    current = std::move(*parent);
  }
  return current;
}

std::expected<std::vector<std::string>, ApiError> subtree_ids(DbConnection& connection, std::string_view root_id,
                                                              bool blocks_only, bool include_trashed) {
  const std::string sql = fmt::format(
      "WITH RECURSIVE sub(id,d) AS (SELECT ?,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
      "r.parent_id=sub.id WHERE d<40 {} {}) SELECT id FROM sub ORDER BY d",
      blocks_only ? fmt::format("AND r.type IN ({})", block_types_sql_list()) : std::string(),
      include_trashed ? "" : "AND r.deleted_at IS NULL");
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  return from_database(query_text_column(*statement, root_id));
}

}  // namespace elvast::memory
