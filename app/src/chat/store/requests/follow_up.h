#pragma once
// The person continues a read-only exchange in a new conversation with one
// of their agents, linked to the exchange.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {agentId, title?, id} -> the new conversation's summary.
std::expected<Json, ApiError> start_follow_up(ChatService& service, std::string_view conversation_id, const Json& body);

}  // namespace elvast::chat
