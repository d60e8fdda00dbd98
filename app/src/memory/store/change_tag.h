#pragma once
// The state of a whole store as a short tag, for pages that look for changes
// every few seconds and want to learn cheaply that there are none.
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "memory/store/memory_store.h"
#include "threads/clock.h"

namespace elvast::memory {

// A tag that differs whenever memory.sqlite may have changed since it was
// taken: rows changed through this store, commits of any other connection
// (this process's or another's, such as the background runner) and a new
// opening of the store all change it. Taking it reads no table. A change it
// reports that came to nothing (a write rolled back) only costs one full read.
std::expected<std::string, ApiError> store_change_tag(MemoryStore& store);

// How often a wait for a change takes the tag again, since no commit, this
// process's or another's, wakes it: a change is seen well within the six
// seconds a page looked every, and each look, a thread woken on a computer
// at rest with cold caches, costs about a tenth of a millisecond.
inline constexpr std::chrono::milliseconds kChangeLookEvery{3000};

// Waits while the store's tag is still `seen`, taking it again every
// kChangeLookEvery, for at most `longest` or until `stop` is requested; gives
// the tag last taken, which is `seen` when nothing changed. A page that would
// otherwise ask every few seconds holds one such wait instead, so a store at
// rest costs its web view nothing.
std::expected<std::string, ApiError> wait_for_store_change(MemoryStore& store, std::string_view seen,
                                                           std::chrono::milliseconds longest,
                                                           const std::stop_token& stop, Clock& clock);

}  // namespace elvast::memory
