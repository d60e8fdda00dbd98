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
  // The walk up in one statement: each step follows a parent of the
  // account, so the path ends at the first missing row as a walk of single
  // reads would.
  static const std::string kPathSql = fmt::format(
      "WITH RECURSIVE up(id,d) AS (SELECT ?1,0 UNION ALL SELECT r.parent_id,d+1 FROM up JOIN memory_records r ON "
      "r.id=up.id WHERE r.account_id=?2 AND r.parent_id IS NOT NULL AND d<{}) "
      "SELECT r.id,r.title,r.type FROM up JOIN memory_records r ON r.id=up.id WHERE r.account_id=?2 AND d>0 "
      "ORDER BY d DESC",
      kMaxPathEntries);
  auto statement = connection.prepare_cached(kPathSql);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  const auto rows = TRY(from_database(query_rows(
      *statement, [](const DbRow& row) { return read_columns<std::string, std::string, std::string>(row); },
      record.id, store.account_id())));
  Json path = Json::array();
  for (const auto& [id, title, type] : rows) path.push_back(Json{{"id", id}, {"title", title}, {"type", type}});
  return path;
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
  auto sql = [](bool blocks, bool trashed) {
    return fmt::format(
        "WITH RECURSIVE sub(id,d) AS (SELECT ?,0 UNION ALL SELECT r.id,d+1 FROM memory_records r JOIN sub ON "
        "r.parent_id=sub.id WHERE d<40 {} {}) SELECT id FROM sub ORDER BY d",
        blocks ? fmt::format("AND r.type IN ({})", block_types_sql_list()) : std::string(),
        trashed ? "" : "AND r.deleted_at IS NULL");
  };
  // Built once: the statement cache finds a statement by its text.
  static const std::string kTexts[2][2] = {{sql(false, false), sql(false, true)}, {sql(true, false), sql(true, true)}};
  auto statement = connection.prepare_cached(kTexts[blocks_only][include_trashed]);
  if (!statement) return std::unexpected(api_error_from_database(statement.error()));
  return from_database(query_text_column(*statement, root_id));
}

}  // namespace elvast::memory
