#pragma once
// What the runner's chat-turns thread works with, and what one turn ends as.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "chat/provider/provider_failure.h"
#include "chat/store/service/chat_service.h"
#include "chat/store/tables/chat_turn.h"
#include "core/json.h"

namespace elvast::chatgpt {
struct ChatgptContext;
}

namespace elvast::chat {

struct ChatRunnerContext {
  std::shared_ptr<ChatService> service;  // the account's chat over its Memory store, with the agents adapter
  std::filesystem::path chat_folder;     // <data>/chat, with home/ and turns/ made before the loop
  std::shared_ptr<const chatgpt::ChatgptContext> chatgpt;  // how the ChatGPT connection is reached

  std::filesystem::path data_folder() const {
    return chat_folder.has_parent_path() ? chat_folder.parent_path() : chat_folder;
  }
};

struct Replied {
  std::string text;
  std::optional<Json> proposal;
};
struct Blocked {
  ProviderFailure failure;
  std::optional<std::string> partial;
};
struct Canceled {
  std::optional<std::string> partial;
};
struct Failed {
  std::string message;
  std::optional<std::string> partial;
};
using TurnOutcome = std::variant<Replied, Blocked, Canceled, Failed>;

inline constexpr std::string_view kTenMinutesMessage = "The agent did not finish within ten minutes; the turn was ended.";

// Appends "<timestamp> chat <text>" to <chat folder>/runner.log; a line that
// cannot be written is lost without effect.
void append_chat_runner_log(const std::filesystem::path& chat_folder, std::string_view text);

// Takes the turn's untaken requests; a "stop" among them raises the flag.
// Answers whether the turn must stop.
bool poll_turn_stop(const ChatRunnerContext& context, std::string_view turn_id, std::atomic<bool>& stop);

// Reports a turn event as the agent's activity (and, for a consultation, to
// the consulting agent). Errors are dropped.
void record_turn_activity(const ChatRunnerContext& context, const ChatTurn& turn, std::string_view kind,
                          std::string_view state);

// The usage of the turn as stored now; {} when unreadable or null.
Json stored_turn_usage(const ChatRunnerContext& context, std::string_view turn_id);

}  // namespace elvast::chat
