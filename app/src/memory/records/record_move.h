#pragma once
// Giving a live record a new parent, a new place among its siblings, or
// both; everything below it moves along.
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

// Public: moves a record by {parentId (null: the top level; absent: stays),
// afterId, beforeId} and answers its record JSON with a `record.moved` event.
// 400 for another key or a place its type may not stand, 404, 409 when it or
// the parent is trashed or the parent lies inside it, 428/412 for the
// revision, 400 past 32 levels, 413 for a page past 5000 records.
std::expected<Json, ApiError> move_record(MemoryStore& store, std::string_view record_id, const Json& request,
                                          const std::optional<std::string>& sent_revision, const Actor& actor);

// The levels below a record, trashed records included, at most 40.
std::expected<std::int64_t, ApiError> stored_subtree_height(DbConnection& connection, std::string_view record_id);

}  // namespace elvast::memory
