#pragma once
// A whole conversation as a file: the "elvast.chat/1" JSON document or a
// Markdown transcript.
#include <expected>
#include <string>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// {filename, mediaType, text}; `format` is exactly "json" or "markdown".
std::expected<Json, ApiError> export_conversation(ChatService& service, std::string_view conversation_id,
                                                  std::string_view format);
// Every CR and LF becomes one space.
std::string flatten_line_breaks(std::string_view text);

}  // namespace elvast::chat
