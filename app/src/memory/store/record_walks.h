#pragma once
// Bounded walks over the record tree: up to the ancestors, up to the record
// that holds a block, and down a subtree. All run on the caller's locked
// connection.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The ancestors as {id, title, type}, the top first; at most 33 entries;
// trashed ancestors included; the walk ends at a missing row.
std::expected<Json, ApiError> record_path(const MemoryStore& store, DbConnection& connection,
                                          const MemoryRecord& record);

// The first record that is not a block, walking up from `record` itself
// (at most 65 steps; the last block reached when they run out); none when
// the chain breaks first.
std::expected<std::optional<MemoryRecord>, ApiError> find_block_owner(const MemoryStore& store,
                                                                      DbConnection& connection,
                                                                      const MemoryRecord& record);

// The root id first, then the ids below it in order of depth (at most 40
// levels), following only block records when `blocks_only`, and leaving out
// trashed records with everything below them unless `include_trashed`.
std::expected<std::vector<std::string>, ApiError> subtree_ids(DbConnection& connection, std::string_view root_id,
                                                              bool blocks_only, bool include_trashed);

}  // namespace elvast::memory
