#pragma once
// Turn preparation: before any model is asked, one chat_turns row fixes what
// the agent will be given (system text, prompt, and a manifest accounting for
// every source and setting), which provider answers, and the state in which
// the runner will find it.
#include <expected>

#include "chat/mod/turn_tools.h"
#include "chat/store/service/chat_service.h"
#include "chat/store/service/chat_turn_work.h"
#include "chat/store/tables/chat_turn.h"
#include "core/api_error.h"

namespace elvast::chat {

inline constexpr std::int64_t kMaxAccountTurns = 10'000;
inline constexpr std::int64_t kMaxTurnBytes = 64LL * 1024 * 1024;

// The stored turn: "queued" (or "preparing" for a consultation), "blocked"
// with its blocker, or "recorded" for a job. The same request message
// prepared twice stores one turn. 404 for a missing conversation, 507 when
// the account's turn history is full.
std::expected<ChatTurn, ApiError> prepare_turn(ChatService& service, const TurnPreparation& input,
                                               const ToolOffer& tools);

}  // namespace elvast::chat
