#pragma once
// The feed: entries naming one Memory record each, with why it is worth the
// person's attention. The curator's tools write entries; the person reads,
// dismisses and restores them. One table of memory.sqlite, on the Memory
// store's connection and lock.
#include <array>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::feed {

// The templates an entry may take, in the order the feed names them.
inline constexpr std::array<std::string_view, 6> kFeedTemplates = {"note",     "decision", "document",
                                                                   "progress", "artifact", "question"};

// Creates the table and its index when missing, in one transaction.
std::expected<void, ApiError> create_feed_table(memory::MemoryStore& store);

// {entries, templates}: at most 200 entries, active ones first by position
// (ties newest first), the others after them when `include_inactive`. An
// active entry whose record is gone or in the trash is retired on the way
// and left out of this answer.
std::expected<Json, ApiError> list_feed(memory::MemoryStore& store, bool include_inactive);

// One entry with its record; 404 "That feed entry is gone." In the caller's lock.
std::expected<Json, ApiError> get_feed_entry(const memory::MemoryStore& store, DbConnection& connection,
                                             std::string_view entry_id);

// Sets "active" or "dismissed" with a new revision, inside the caller's
// transaction; 400 for any other state.
std::expected<Json, ApiError> update_feed_entry_state(const memory::MemoryStore& store, DbConnection& connection,
                                                      std::string_view entry_id, std::string_view state);

// The same in a transaction of its own.
std::expected<Json, ApiError> set_feed_entry_state(memory::MemoryStore& store, std::string_view entry_id,
                                                   std::string_view state);

}  // namespace elvast::feed
