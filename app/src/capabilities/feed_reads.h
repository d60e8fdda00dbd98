#pragma once
// The feed as the curator reads it: active entries in feed order, each with
// a summary of its record. An active entry whose record is gone is retired
// by the read and left out.
#include <expected>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::capabilities {

inline constexpr std::int64_t kFeedListLimit = 200;

// {entries, templates}; takes the store's lock.
std::expected<Json, ApiError> list_active_feed(memory::MemoryStore& store);

}  // namespace elvast::capabilities
