#pragma once
// One record per tool call a model made in a turn (or a curation run), so a
// call is executed once: a record, once written, is never replaced.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/tool_call_host.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

// A call kept as the tools describe it.
using ToolCallRecord = capabilities::ToolCallRecord;

// Inside the caller's write transaction; a second record of the same call
// changes nothing and still succeeds.
std::expected<void, ApiError> record_tool_call(DbConnection& connection, const ToolCallRecord& call);
// The result kept for the call when it was made with arguments of that
// digest, or none.
std::expected<std::optional<std::string>, ApiError> find_tool_call_result(memory::MemoryStore& store,
                                                                          std::string_view turn_id,
                                                                          std::string_view call_id,
                                                                          std::string_view arguments_sha256);
// The turn's calls by seq: {callId, createdAt, name, result, seq, state, touched}.
std::expected<std::vector<Json>, ApiError> list_tool_calls(memory::MemoryStore& store, std::string_view turn_id);

}  // namespace elvast::chat
