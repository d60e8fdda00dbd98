#pragma once
// The state of a whole store as a short tag, for pages that look for changes
// and want to learn cheaply that there are none.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "memory/store/memory_store.h"
#include "threads/clock.h"

namespace elvast::memory {

// The change tag of memory.sqlite (database_change_tag), taken under the
// store's lock.
std::expected<std::string, ApiError> store_change_tag(MemoryStore& store);

// Waits while the store's tag is still `seen` (wait_for_change), for at most
// `longest` or until `stop` is requested; gives the tag last taken. A page
// that would otherwise ask every few seconds holds one such wait instead, so
// a store at rest costs its web view nothing.
std::expected<std::string, ApiError> wait_for_store_change(MemoryStore& store, std::string_view seen,
                                                           std::chrono::milliseconds longest,
                                                           const std::stop_token& stop, Clock& clock);

}  // namespace elvast::memory
