#pragma once
// The state of a whole store as a short tag, for pages that look for changes
// every few seconds and want to learn cheaply that there are none.
#include <expected>
#include <string>

#include "core/api_error.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// A tag that differs whenever memory.sqlite may have changed since it was
// taken: rows changed through this store, commits of any other connection
// (this process's or another's, such as the background runner) and a new
// opening of the store all change it. Taking it reads no table. A change it
// reports that came to nothing (a write rolled back) only costs one full read.
std::expected<std::string, ApiError> store_change_tag(MemoryStore& store);

}  // namespace elvast::memory
