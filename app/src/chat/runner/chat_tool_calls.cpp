/*
 * Gives the tool runner its memory store, kept results, activity and log by passing each request
 * on to one ChatService, of which it holds only a reference.
 */
#include "chat/runner/chat_tool_calls.h"

#include "chat/store/tables/tool_calls.h"
#include "core/log_line.h"

namespace elvast::chat {

memory::MemoryStore& ChatToolCalls::memory() { return service_.memory(); }

std::optional<std::string> ChatToolCalls::kept_result(std::string_view turn_id, std::string_view call_id,
                                                      std::string_view arguments_sha256) {
  auto found = find_tool_call_result(service_.memory(), turn_id, call_id, arguments_sha256);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// Writes on the caller's connection, so the call's row is committed or undone together with the
// change it records.
std::expected<void, ApiError> ChatToolCalls::keep_call(DbConnection& connection,
                                                       const capabilities::ToolCallRecord& record) {
  return record_tool_call(connection, record);
}

void ChatToolCalls::record_activity(std::string_view agent_id, const Json& event) {
  // Reporting is best effort: without agents the event is dropped, and a failed report is ignored.
  if (!service_.agents) return;
  [[maybe_unused]] auto recorded = service_.agents->record_activity(agent_id, event);
}

void ChatToolCalls::log_line(std::string_view line) { append_log_line(service_.chat_folder() / "runner.log", line); }

capabilities::ToolCall tool_call_of(const chatgpt::FunctionCall& call) {
  return {call.call_id, call.name, call.arguments};
}

}  // namespace elvast::chat
