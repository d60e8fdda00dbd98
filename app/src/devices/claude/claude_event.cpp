#include "devices/claude/claude_event.h"

#include "chat/provider/json_strings.h"
#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/text.h"

namespace elvast {
namespace {

// Reading rules for members of Claude Code's messages: anything of the wrong
// type, and any member of something that is not an object, counts as missing.
std::string text_member(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text ? *text : std::string();
}

std::optional<std::string> optional_text_member(const Json& object, std::string_view key) {
  const std::string* text = json_text_member(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

const Json& value_member(const Json& object, std::string_view key) {
  static const Json missing = nullptr;
  if (!object.is_object()) return missing;
  auto found = object.find(key);
  return found == object.end() ? missing : *found;
}

bool boolean_member(const Json& object, std::string_view key) {
  const Json& value = value_member(object, key);
  return value.is_boolean() && value.get<bool>();
}

std::optional<std::uint64_t> count_member(const Json& object, std::string_view key) {
  const Json& value = value_member(object, key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// The "text" members of the parts that have a string one, joined by line feeds.
std::string joined_text_parts(const Json& parts) {
  std::string joined;
  if (!parts.is_array()) return joined;
  bool first = true;
  for (const Json& part : parts) {
    const std::string* text = json_text_member(part, "text");
    if (!text) continue;
    if (!first) joined.push_back('\n');
    joined += *text;
    first = false;
  }
  return joined;
}

void read_tool_results(const Json& message, std::vector<ClaudeEvent>& events) {
  const Json& content = value_member(value_member(message, "message"), "content");
  if (!content.is_array()) return;
  for (const Json& block : content) {
    if (text_member(block, "type") != "tool_result") continue;
    const Json& body = value_member(block, "content");
    std::string text;
    if (body.is_string()) text = body.get<std::string>();
    else text = joined_text_parts(body);
    events.push_back(ClaudeToolResult{text_member(block, "tool_use_id"), std::move(text), boolean_member(block, "is_error")});
  }
}

void read_assistant_blocks(const Json& message, std::vector<ClaudeEvent>& events) {
  const Json& content = value_member(value_member(message, "message"), "content");
  if (!content.is_array()) return;
  for (const Json& block : content) {
    std::string type = text_member(block, "type");
    if (type == "text") {
      std::string text = text_member(block, "text");
      if (!is_blank(text)) events.push_back(ClaudeText{std::move(text)});
    } else if (type == "tool_use") {
      events.push_back(ClaudeToolUse{text_member(block, "id"), text_member(block, "name"), value_member(block, "input")});
    }
  }
}

void read_system(const Json& message, std::vector<ClaudeEvent>& events) {
  std::string subtype = text_member(message, "subtype");
  if (subtype == "init") {
    events.push_back(ClaudeInit{text_member(message, "session_id"), text_member(message, "model"),
                                text_member(message, "permissionMode"), json_string_list(value_member(message, "tools"))});
  } else if (subtype == "permission_denied") {
    events.push_back(ClaudePermissionDenied{text_member(message, "tool_name"), text_member(message, "message")});
  }
}

ClaudeResult read_result(const Json& message) {
  ClaudeResult result;
  result.subtype = text_member(message, "subtype");
  result.is_error = boolean_member(message, "is_error");
  const Json& text = value_member(message, "result");
  if (text.is_string()) result.result_text = text.get<std::string>();
  else result.result_text = join_json_strings(value_member(message, "errors"));
  const Json& cost = value_member(message, "total_cost_usd");
  if (cost.is_number()) result.cost_usd = cost.get<double>();
  result.duration_ms = count_member(message, "duration_ms");
  result.turns = count_member(message, "num_turns");
  result.usage = value_member(message, "usage");
  result.session_id = optional_text_member(message, "session_id");
  return result;
}

void read_control_request(const Json& message, std::vector<ClaudeEvent>& events) {
  const Json& request = value_member(message, "request");
  if (text_member(request, "subtype") != "can_use_tool") return;
  PendingRequest pending;
  pending.request_id = text_member(message, "request_id");
  pending.tool = text_member(request, "tool_name");
  pending.input = value_member(request, "input");
  pending.tool_use_id = optional_text_member(request, "tool_use_id");
  pending.description = optional_text_member(request, "description");
  pending.blocked_path = optional_text_member(request, "blocked_path");
  events.push_back(ClaudePermissionRequest{std::move(pending)});
}

}  // namespace

std::vector<ClaudeEvent> parse_claude_stream_line(std::string_view line) {
  std::vector<ClaudeEvent> events;
  // Claude Code cuts long texts by UTF-16 units and may leave half of a
  // character escaped on its own ("\ud83d"); that half reads as U+FFFD
  // rather than costing the whole line, which may be the turn's result.
  const auto mended = mend_lone_surrogate_escapes(line);
  auto message = read_json(mended ? std::string_view(*mended) : line);
  if (!message) return events;
  std::string type = text_member(*message, "type");
  if (type == "user") read_tool_results(*message, events);
  else if (type == "assistant") read_assistant_blocks(*message, events);
  else if (type == "system") read_system(*message, events);
  else if (type == "result") events.push_back(read_result(*message));
  else if (type == "control_request") read_control_request(*message, events);
  else if (type == "rate_limit_event") events.push_back(ClaudeRateLimit{value_member(*message, "rate_limit_info")});
  return events;
}

}  // namespace elvast
