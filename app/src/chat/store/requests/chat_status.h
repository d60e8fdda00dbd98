#pragma once
// What chat can do on this computer (providers, runner, features, limits)
// and which models it may offer. Nothing here writes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

const Json& chat_features();
Json chat_status(ChatService& service);
// The model catalogue fed with what recent jobs and turns reported, with the
// ChatGPT provider status and, when signed in, its account's models.
std::expected<Json, ApiError> list_models(ChatService& service);
// The connected ChatGPT account's model entry of exactly that id.
std::optional<Json> find_chatgpt_model(ChatService& service, std::string_view model_id);

}  // namespace elvast::chat
