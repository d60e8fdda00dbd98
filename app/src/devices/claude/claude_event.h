#pragma once
// What a Claude Code session reports: the events read from its stream-JSON
// output, a line of its error output, and the end of its process. Values that
// Claude Code owns (tool inputs, usage, rate-limit notices) are carried as the
// JSON it sent; consumers pick the members they need.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"
#include "devices/claude/pending_request.h"

namespace elvast {

// The session started ("system" message of subtype "init").
struct ClaudeInit {
  std::string session_id;
  std::string model;
  std::string permission_mode;
  std::vector<std::string> tools;
  bool operator==(const ClaudeInit&) const = default;
};

// A non-blank text block of the assistant, untrimmed.
struct ClaudeText {
  std::string text;
  bool operator==(const ClaudeText&) const = default;
};

struct ClaudeToolUse {
  std::string id;
  std::string name;
  Json input;
  bool operator==(const ClaudeToolUse&) const = default;
};

struct ClaudeToolResult {
  std::string tool_use_id;
  std::string content;
  bool is_error = false;
  bool operator==(const ClaudeToolResult&) const = default;
};

struct ClaudePermissionDenied {
  std::string tool_name;
  std::string message;
  bool operator==(const ClaudePermissionDenied&) const = default;
};

// A "can_use_tool" control request: Claude Code waits for the answer.
struct ClaudePermissionRequest {
  PendingRequest request;
  bool operator==(const ClaudePermissionRequest&) const = default;
};

struct ClaudeRateLimit {
  Json info;
  bool operator==(const ClaudeRateLimit&) const = default;
};

// The end of a run as Claude Code reports it.
struct ClaudeResult {
  std::string subtype;
  bool is_error = false;
  std::string result_text;
  std::optional<double> cost_usd;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint64_t> turns;
  Json usage;
  std::optional<std::string> session_id;
  bool operator==(const ClaudeResult&) const = default;
};

// A non-blank line of the error output.
struct ClaudeStderr {
  std::string line;
  bool operator==(const ClaudeStderr&) const = default;
};

// The process ended by itself. The session always knows the code; a status
// above the 32-bit range keeps its bits as a negative number.
struct ClaudeExited {
  std::optional<std::int32_t> exit_code;
  bool operator==(const ClaudeExited&) const = default;
};

using ClaudeEvent = std::variant<ClaudeInit, ClaudeText, ClaudeToolUse, ClaudeToolResult, ClaudePermissionDenied,
                                 ClaudePermissionRequest, ClaudeRateLimit, ClaudeResult, ClaudeStderr, ClaudeExited>;

// The events of one output line, in the order of its content blocks. Lines
// that are not JSON, of an unknown type or of the wrong shape give fewer
// events or default fields, never an error. Keeps no state between lines.
std::vector<ClaudeEvent> parse_claude_stream_line(std::string_view line);

}  // namespace elvast
