#pragma once
// A conversation's settings: the provider, model and effort its turns ask
// for, and the Corvana project its work belongs to.
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// Checks the body, then stores the new settings in one transaction and
// answers the conversation's summary. A body naming none of model, effort
// and provider keeps those three; one naming any of them replaces all three.
std::expected<Json, ApiError> change_conversation_settings(ChatService& service, std::string_view conversation_id,
                                                           const Json& body);

// Ties the conversation to the project of work started from it; a
// conversation already bound to another project keeps it. Never fails.
void bind_conversation_project(ChatService& service, std::string_view conversation_id, std::string_view project_id);

// True for 1 to 100 bytes of ASCII letters, digits and - . / : @ _.
bool is_model_identifier(std::string_view text);

}  // namespace elvast::chat
