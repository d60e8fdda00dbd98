#pragma once
// An agent of the conversation consults another agent of the person in a
// read-only exchange. The request id is the exchange's id, so repeating the
// request answers what it made or finishes what an earlier attempt left.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

inline constexpr std::int64_t kConsultHistoryMessages = 6;
inline constexpr std::int64_t kConsultHistoryCharacters = 8'000;

// {agentId, text, id?} -> {consultation, exchange, turn}.
std::expected<Json, ApiError> start_consultation(ChatService& service, std::string_view conversation_id,
                                                 const Json& body);

}  // namespace elvast::chat
