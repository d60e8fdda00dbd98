#pragma once
// The conversation's side of a model's tool calls: each call is kept in the
// chat_tool_calls table, a record it changed goes to the agent's activity,
// and its line to the chat runner's log.
#include "capabilities/tool_call.h"
#include "capabilities/tool_call_host.h"
#include "chat/chatgpt/wire/response_stream.h"
#include "chat/store/service/chat_service.h"

namespace elvast::chat {

class ChatToolCalls final : public capabilities::ToolCallHost {
 public:
  explicit ChatToolCalls(ChatService& service) : service_(service) {}

  memory::MemoryStore& memory() override;
  std::optional<std::string> kept_result(std::string_view turn_id, std::string_view call_id,
                                         std::string_view arguments_sha256) override;
  std::expected<void, ApiError> keep_call(DbConnection& connection,
                                          const capabilities::ToolCallRecord& record) override;
  void record_activity(std::string_view agent_id, const Json& event) override;
  void log_line(std::string_view line) override;

 private:
  ChatService& service_;
};

// The model's function call as the tools take it.
capabilities::ToolCall tool_call_of(const chatgpt::FunctionCall& call);

}  // namespace elvast::chat
