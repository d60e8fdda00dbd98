#pragma once
// Everything the Chat page shows of one conversation in one answer, which
// doubles as its long poll: with a cursor and a wait, the answer is held
// back until a message follows the cursor or no turn is active.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/store/service/chat_service.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

inline constexpr std::int64_t kMessageWindow = 50;
inline constexpr std::int64_t kTurnWindow = 50;
inline constexpr std::chrono::milliseconds kMaxWait{20'000};
inline constexpr std::chrono::milliseconds kPollInterval{300};

// `after` and `before` are message ids (empty counts as absent); `wait` is
// limited to 20 s and only matters with `after`. The answer comes written as
// compact JSON text: a page holds many messages, and writing them straight
// from their rows costs a fraction of building and freeing them as a value.
std::expected<std::string, ApiError> open_conversation(ChatService& service, std::string_view conversation_id,
                                                const std::optional<std::string>& after,
                                                const std::optional<std::string>& before,
                                                std::chrono::milliseconds wait);
// {turns: the newest 50, oldest first}.
std::expected<Json, ApiError> list_conversation_turns(ChatService& service, std::string_view conversation_id);

}  // namespace elvast::chat
