#pragma once
// Where a conversation's work stands: its project, the releases made for it,
// and whether a job started from it is still going (with a one-line stage
// report written for the agent to read).
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "db/db_connection.h"

namespace elvast::chat {

struct ConversationWorkState {
  std::vector<std::pair<std::string, std::string>> releases;  // (id, name), oldest first
  std::optional<std::string> project_id;
  std::optional<std::string> project_name;
  std::optional<std::string> report;
  bool active = false;
};

// The caller holds the chat store's connection lock. Empty without delivery;
// a missing conversation is its 404.
std::expected<ConversationWorkState, ApiError> conversation_work_state(ChatService& service, DbConnection& connection,
                                                                       std::string_view conversation_id);

// The stage report of a going job, as the agent reads it: “name”: state
// running, stage verify, last step “Run checks” 3 min ago, attempt 2. The
// step's age is counted from `now_ms` (milliseconds since 1970, UTC).
std::string stage_report(const DeliveryJob& job, bool runner_alive, std::int64_t now_ms);

}  // namespace elvast::chat
