#pragma once
// The person's answer to work an agent proposed that waits for permission:
// allow grants what is missing and hands the work over at once; decline
// ends it. Both answer the turn as it stands afterwards.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

std::expected<Json, ApiError> allow_proposed_work(ChatService& service, std::string_view conversation_id,
                                                  std::string_view turn_id, const Json& body);
std::expected<Json, ApiError> decline_proposed_work(ChatService& service, std::string_view conversation_id,
                                                    std::string_view turn_id, const Json& body);

}  // namespace elvast::chat
