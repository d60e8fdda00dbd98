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

namespace {

// What a path shows of an ancestor, and the parent it leads on to.
struct PathStep {
  std::string id, title, type;
  std::optional<std::string> parent_id;
};

// id, title and type, then the parent when the statement reads it.
DbResult<PathStep> read_path_step(const DbRow& row) {
  PathStep step;
  step.id = TRY(row.text(0));
  step.title = TRY(row.text(1));
  step.type = TRY(row.text(2));
  if (row.column_count() > 3) step.parent_id = TRY(row.optional_text(3));
  return step;
}

// The ancestors above `from` (an ancestor at depth `depth`, itself not
// listed), the top first, in one statement: each step follows a parent of
// the account, so the walk ends at the first missing row as a walk of
// single reads would.
std::expected<std::vector<PathStep>, ApiError> path_above(const MemoryStore& store, DbConnection& connection,
                                                         const std::string& from, std::size_t depth) {
  static const std::string kAboveSql = fmt::format(
      "WITH RECURSIVE up(id,d) AS (SELECT ?1,?3 UNION ALL SELECT r.parent_id,d+1 FROM up JOIN memory_records r ON "
      "r.id=up.id WHERE r.account_id=?2 AND r.parent_id IS NOT NULL AND d<{}) "
      "SELECT r.id,r.title,r.type FROM up JOIN memory_records r ON r.id=up.id WHERE r.account_id=?2 AND d>?3 "
      "ORDER BY d DESC",
      kMaxPathEntries);
  return from_database(
      query_rows(connection, kAboveSql, read_path_step, from, store.account_id(), static_cast<std::int64_t>(depth)));
}

}  // namespace

std::expected<Json, ApiError> record_path(const MemoryStore& store, DbConnection& connection,
                                          const MemoryRecord& record) {
  // Most paths are a few levels deep, and a read of each parent costs far
  // less than the walk up in one statement, whose queue SQLite builds anew
  // on every run; a deeper path reads what lies above in that statement.
  constexpr std::size_t kParentsReadOneByOne = 6;
  std::vector<PathStep> nearest_first;
  nearest_first.reserve(kParentsReadOneByOne);  // `next` points into it
  std::vector<PathStep> above;
  const std::optional<std::string>* next = &record.parent_id;
  while (*next && nearest_first.size() < kMaxPathEntries) {
    if (nearest_first.size() == kParentsReadOneByOne) {
      above = TRY(path_above(store, connection, nearest_first.back().id, nearest_first.size()));
      break;
    }
    auto step = TRY(from_database(
        query_optional(connection, "SELECT id,title,type,parent_id FROM memory_records WHERE id=? AND account_id=?",
                       read_path_step, **next, store.account_id())));
    if (!step) break;
    nearest_first.push_back(std::move(*step));
    next = &nearest_first.back().parent_id;
  }
  Json::array_t path;
  path.reserve(above.size() + nearest_first.size());
  // Filled in key order with the texts moved in: a list of pairs copies them.
  const auto add = [&path](PathStep& step) {
    Json::object_t entry;
    entry.emplace_hint(entry.end(), "id", std::move(step.id));
    entry.emplace_hint(entry.end(), "title", std::move(step.title));
    entry.emplace_hint(entry.end(), "type", std::move(step.type));
    path.emplace_back(std::move(entry));
  };
  for (auto& step : above) add(step);
  for (auto step = nearest_first.rbegin(); step != nearest_first.rend(); ++step) add(*step);
  return Json(std::move(path));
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
