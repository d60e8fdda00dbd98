#pragma once
// The curator's feed write tools, run inside the caller's write transaction
// after execute_capability's common checks.
#include "capabilities/memory_tools.h"

namespace elvast::capabilities {

inline constexpr std::int64_t kFeedEntriesBeforePruning = 500;
inline constexpr std::size_t kFeedReasonChars = 300;
inline constexpr std::size_t kProcessingKeyBytes = 200;

// Places a record in the feed, or refreshes its active entry of the same
// template: {id, recordId, state, template}.
ToolResult feed_compose(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                        Json arguments);
// Takes an entry out of view: {id, state}.
ToolResult feed_dismiss(const memory::MemoryStore& store, DbConnection& connection, const Json& arguments);

}  // namespace elvast::capabilities
