#pragma once
// Trying a model before choosing it: one fixed question to Claude Code or to
// ChatGPT with the named model. A Claude Code check is remembered in the
// models file as the model's verification mark; a ChatGPT check is only
// answered.
#include <expected>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {model, provider "chatgpt", verified} or {model, verified}. A provider
// that fails the check is still a 200 answer with `ok` false; only a body,
// a missing program or a file that cannot be written is an error.
std::expected<Json, ApiError> check_model(ChatService& service, const Json& body);

}  // namespace elvast::chat
