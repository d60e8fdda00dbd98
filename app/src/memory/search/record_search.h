#pragma once
// Full-text search over the account's live records, best matches first,
// with a snippet per hit; a search without words lists instead.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxSearchResults = 50;

// Public: {results: [{id, type, title, snippet, root, updatedAt}]}. Every
// word must match as a prefix; `type` (any of the twenty) and `tag` filter
// when not empty; `root` names the page or note holding a block hit. 400 for
// a text over 200 characters, a limit outside 1 to 50 or a tag over 40
// characters. A text without words lists the most recently updated records
// (folders only when asked for by type).
std::expected<Json, ApiError> search_records(MemoryStore& store, std::string_view text, std::string_view type,
                                             std::string_view tag, std::int64_t limit);

// Search hits made from record summaries: the excerpt as snippet, no root.
Json summary_search_hits(const Json& summaries);

}  // namespace elvast::memory
