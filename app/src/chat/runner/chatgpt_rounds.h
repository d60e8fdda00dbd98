#pragma once
// One ChatGPT turn with Memory tools: the prompt goes to the Responses
// service, every tool call the model asks for runs once through the agent
// capabilities, the results go back, until the model answers without a call.
// Bounded by 8 requests, 24 tool calls and ten minutes.
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/provider/provider_failure.h"
#include "chat/runner/runner_context.h"
#include "threads/clock.h"

namespace elvast::chat {

inline constexpr int kMostRequests = 8;
inline constexpr int kMostToolCalls = 24;

struct RoundContext {
  std::string progress_id;  // the turn's id
  std::string agent_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> message_id;
  bool curator = false;
};

struct RoundsDone {
  std::string text;
  Json usage;
  int tool_calls = 0;
};
struct RoundsBlocked {
  ProviderFailure failure;
};
struct RoundsCanceled {};
struct RoundsFailed {
  std::string message;
};
using RoundsResult = std::variant<RoundsDone, RoundsBlocked, RoundsCanceled, RoundsFailed>;

struct RoundsRequest {
  RoundContext round;
  std::optional<std::string> account_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::string instructions;
  std::string prompt;
  std::vector<std::string> offered;  // dotted capability names
};

RoundsResult run_chatgpt_rounds(const ChatRunnerContext& context, const chatgpt::ChatgptSessions& sessions,
                                const RoundsRequest& request, const std::function<bool()>& stop, Clock& clock);

// Adds a response's token counts to the accumulator; `reported` becomes true.
void accumulate_usage(Json& usage, const Json& reported);

}  // namespace elvast::chat
