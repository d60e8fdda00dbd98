#pragma once
// The person's conversation list (pinned first, then most recently changed,
// with search and an agent filter) and the pin of one conversation.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

inline constexpr std::size_t kConversationPage = 50;
inline constexpr std::size_t kSearchCharacterLimit = 200;

// {conversations (at most 50 summaries), nextCursor, executionAvailable, features}.
std::expected<Json, ApiError> list_conversations(ChatService& service, const std::optional<std::string>& after,
                                                 std::string_view q, const std::optional<std::string>& agent);

// {pinned: boolean} -> the conversation's summary. Pinning changes only the
// person's view row, never the conversation's revision or time.
std::expected<Json, ApiError> pin_conversation(ChatService& service, std::string_view conversation_id, const Json& body);

// The text as a LIKE pattern that matches it literally anywhere (ESCAPE '\').
std::string like_pattern(std::string_view text);

}  // namespace elvast::chat
