#pragma once
// The person's stop of a waiting or running turn, and the view of what was
// prepared for a turn.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// A queued turn is canceled at once; a running one is asked to stop through
// the runner (or ended as interrupted when no runner is going). The turn as
// it stands afterwards.
std::expected<Json, ApiError> stop_turn(ChatService& service, std::string_view conversation_id,
                                        std::string_view turn_id);
// Puts a turn that ended without a reply back in the queue, unchanged but
// for its state, once its preparation and provider still hold; starts the
// runner and answers the turn.
std::expected<Json, ApiError> retry_turn(ChatService& service, std::string_view conversation_id,
                                         std::string_view turn_id);
// The turn with its manifest, prompt, system text and partial answer.
std::expected<Json, ApiError> turn_context_view(ChatService& service, std::string_view conversation_id,
                                                std::string_view turn_id);

}  // namespace elvast::chat
