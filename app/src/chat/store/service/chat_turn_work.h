#pragma once
// What chat needs of the turn machinery: preparing a turn's context and row,
// handing proposed work over and starting a requested delivery job.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_agents.h"
#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast {
struct ChatService;
}

namespace elvast::chat {

// One Memory record offered to a turn's context.
struct ContextSource {
  std::string record_id{};
  std::string title{};
  std::optional<std::string> revision{};
  Json revisions = Json::array();
  std::string status{};  // "supplied" (its text is given) or "unavailable"
  std::optional<std::string> reason{};
  std::optional<std::string> text{};

  // {recordId, title, revision, revisions, status} with reason and text when present.
  Json to_json() const;
};

struct TurnPreparation {
  std::string conversation_id{};          // where the turn belongs
  std::string history_conversation_id{};  // whose history is given
  AgentRecord agent{};
  std::string kind{};  // reply (stored queued), consult (preparing) or job (recorded)
  std::optional<std::string> request_message_id{};
  std::string request_text{};
  std::string request_label{};
  std::vector<ContextSource> sources{};
  std::int64_t history_messages = 0;
  std::int64_t history_characters = 0;
};

class ChatTurnWork {
 public:
  virtual ~ChatTurnWork() = default;
  // Success means the turn row exists; it takes its own locks and starts
  // the runner when needed.
  virtual std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service,
                                                         const TurnPreparation& preparation) = 0;
  // Hands over the work the conversation's turns proposed.
  virtual void dispatch_proposed_work(ChatService& service, std::string_view conversation_id) = 0;
  // Creates the link's delivery job when missing and posts its start
  // announcement under the link's start message id.
  virtual std::expected<void, ApiError> start_requested_job(ChatService& service, const ChatJob& link) = 0;
};

}  // namespace elvast::chat
