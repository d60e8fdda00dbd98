#pragma once
// The allowances every growing operation checks inside its transaction.
#include <cstdint>
#include <expected>
#include <optional>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxAccountRecords = 200'000;
inline constexpr std::int64_t kMaxPageRecords = 5000;

// 413 when the account's records (trash included) plus `adding` exceed 200,000.
std::expected<void, ApiError> check_record_quota(const MemoryStore& store, DbConnection& connection,
                                                 std::int64_t adding);

// 413 when the page or note holding `record` (the record itself, or the
// holder of a block) counts more than 5000 live blocks and records, itself
// included. Folders, the top level (none) and blocks without a holder pass.
std::expected<void, ApiError> check_page_size(const MemoryStore& store, DbConnection& connection,
                                              const std::optional<MemoryRecord>& record);

}  // namespace elvast::memory
