#pragma once
// The public read of one record as the Memory API, the agent tools, project
// notes and chat show it.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The record's resolved tree (trashed records read like live ones) with
// `path` (ancestors, top first), `links` {incoming, outgoing}, plain `text`,
// `origin` (or null) and the property `schema` of its parent's scope (home at
// the top level). 404 for a malformed or unknown id, 413 for a record too
// large to open. Takes the store lock; no transaction.
std::expected<Json, ApiError> get_record(MemoryStore& store, std::string_view record_id);

}  // namespace elvast::memory
