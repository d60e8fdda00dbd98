#include "memory/records/record_limits.h"

#include <fmt/format.h>

#include "core/try.h"
#include "memory/schema/record_type.h"
#include "memory/store/record_walks.h"
#include "memory/store/store_queries.h"

namespace elvast::memory {

std::expected<void, ApiError> check_record_quota(const MemoryStore& store, DbConnection& connection,
                                                 std::int64_t adding) {
  // Row ids are distinct positive numbers, so the largest one bounds the
  // records of every account together. While it leaves room, the exact
  // count, which reads the account's whole index on every write, is not
  // needed.
  const auto highest = TRY(query_integer(connection, "SELECT coalesce(max(seq),0) FROM memory_records"));
  if (highest + adding <= kMaxAccountRecords) return {};
  const auto count =
      TRY(query_integer(connection, "SELECT count(*) FROM memory_records WHERE account_id=?", store.account_id()));
  if (count + adding > kMaxAccountRecords) {
    return std::unexpected(api_error(413, "Your Memory holds 200000 records. Delete some before adding more."));
  }
  return {};
}

std::expected<void, ApiError> check_page_size(const MemoryStore& store, DbConnection& connection,
                                              const std::optional<MemoryRecord>& record) {
  if (!record || record->type == "folder") return {};
  std::optional<MemoryRecord> holder = record;
  if (is_block_type(record->type)) holder = TRY(find_block_owner(store, connection, *record));
  if (!holder) return {};
  // Built once: the statement cache finds a statement by its text.
  static const std::string kSql = fmt::format(
      "WITH RECURSIVE tree(id,type,d) AS (SELECT id,type,0 FROM memory_records WHERE id=?\n   UNION ALL SELECT "
      "r.id,r.type,t.d+1 FROM memory_records r JOIN tree t ON r.parent_id=t.id WHERE t.d<40 AND (t.d=0 OR t.type IN "
      "({})) AND r.deleted_at IS NULL) SELECT count(*) FROM tree",
      block_types_sql_list());
  const auto count = TRY(query_integer(connection, kSql, holder->id));
  if (count > kMaxPageRecords) {
    return std::unexpected(api_error(413, "A page can hold at most 5000 blocks and records."));
  }
  return {};
}

}  // namespace elvast::memory
