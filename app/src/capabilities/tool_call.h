#pragma once
// Runs one function call a model made while answering a turn, at most once
// per (turn, call id): every executed call leaves its outcome with the host,
// and the same call with the same arguments is answered from there without
// running again. Every outcome comes back as text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "capabilities/capability_table.h"
#include "capabilities/tool_call_host.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::capabilities {

inline constexpr std::size_t kToolOutputBytes = 24576;

// The turn whose model made the call.
struct ToolTurn {
  std::string id;
  std::string agent_id;
  std::optional<std::string> conversation_id;
};

// A call as the model made it.
struct ToolCall {
  std::string call_id;
  std::string name;       // the model's name of the tool (see model_tool_name)
  std::string arguments;  // the JSON text as the model sent it, unparsed
};

using ToolOutcome = std::expected<Json, ApiError>;

// The text the model reads: a result as compact JSON cut at 24,576 bytes
// with "…", an error as {"error","status"} with the store's detail hidden
// from 500 on.
std::string tool_output_text(const ToolOutcome& outcome);

// Executes (or replays) the call and gives the text for the model; never
// fails. `offered` holds the dotted names offered to the model this turn,
// `seq` the call's 1-based place among the turn's calls.
std::string run_tool_call(ToolCallHost& host, const ToolTurn& turn, ToolContext& context,
                          std::span<const std::string> offered, const ToolCall& call, std::int64_t seq);

}  // namespace elvast::capabilities
