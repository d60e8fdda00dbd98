#pragma once
// The person's message: stored with its Memory references, then a reply
// turn is prepared for the conversation's agent. Repeating a request with
// the same id answers the stored message, or finishes a post whose turn was
// never prepared. Also the read mark.
#include <cstdint>
#include <expected>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

inline constexpr std::size_t kMaxMessageBytes = 65'536;
inline constexpr std::size_t kMaxReferences = 8;
inline constexpr std::int64_t kReplyHistoryMessages = 20;
inline constexpr std::int64_t kReplyHistoryCharacters = 24'000;

// {id, text, replyTo?, references?} -> the stored message with its HTML.
std::expected<Json, ApiError> post_message(ChatService& service, std::string_view conversation_id, const Json& body);
// Moves the person's read mark up to the newest message; the summary.
std::expected<Json, ApiError> mark_conversation_read(ChatService& service, std::string_view conversation_id);

}  // namespace elvast::chat
