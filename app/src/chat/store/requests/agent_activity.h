#pragma once
// The chat side of an agent's activity: its conversations, newest turns,
// job links and consultations.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// The activity object with its member `chat` set (replaced when present).
std::expected<Json, ApiError> agent_chat_activity(ChatService& service, std::string_view agent_id, Json activity);

}  // namespace elvast::chat
