#pragma once
// Forking: a new, independent copy of a page, note or block as it stood at
// an event of the account's history, with what hung below it then, placed
// beside the record where it is now.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxForkRecords = 5000;

// Inside the caller's write transaction: copies the record's state at `seq`
// (now when none) under new ids, titled `title` or "<title> (fork)", each
// copy remembering its source and the point, and answers the copy's tree.
// 400 for a folder, a point outside the history or a bad title; 409 when
// the record was trashed or missing then, or the copy has no place to go, or
// a file of the version is gone; 400 past 32 levels; 413 past 5000 copies.
std::expected<Json, ApiError> fork_record_at(const MemoryStore& store, DbConnection& connection,
                                             std::string_view record_id, std::optional<std::int64_t> seq,
                                             const std::optional<std::string>& title, const Actor& actor);

// Public: `fork_record_at` in a write transaction of its own.
std::expected<Json, ApiError> fork_record(MemoryStore& store, std::string_view record_id,
                                          std::optional<std::int64_t> seq, const std::optional<std::string>& title,
                                          const Actor& actor);

}  // namespace elvast::memory
