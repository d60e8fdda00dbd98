#pragma once
// Control of turns across the two processes: stop requests the runner takes
// from a table, the cancel of a queued turn (guarded by its state in the
// statement, so it and the runner's claim cannot both win), the end of
// turns whose runner is gone, and the requeue behind a retry.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"

namespace elvast::chat {

inline constexpr std::string_view kOrphanedTurnMessage =
    "Elvast's runner ended while the agent was answering. Retry to ask again.";

std::expected<void, ApiError> request_turn_stop(const ChatStore& store, std::string_view turn_id);
// The kinds of the turn's untaken requests in order, each marked taken, so a
// request is handed out once.
std::expected<std::vector<std::string>, ApiError> take_turn_requests(const ChatStore& store, std::string_view turn_id);
// True when the turn was still queued and is now canceled.
std::expected<bool, ApiError> cancel_queued_turn(const ChatStore& store, std::string_view turn_id);
// Ends as interrupted every running turn of the account whose claiming
// process is gone, even where a later process (the live runner among them)
// was given its id; `live_runner_pid` settles the turns whose claimer's start
// is not known. Each in its own transaction; the number of turns ended.
std::expected<std::int64_t, ApiError> interrupt_orphaned_turns(const ChatStore& store,
                                                               std::optional<std::int64_t> live_runner_pid);
// Puts an ended turn back in the queue. A ChatGPT turn stays bound to the
// account it was prepared for; one never claimed takes the selected account.
std::expected<void, ApiError> requeue_turn(const ChatStore& store, std::string_view turn_id,
                                           const std::optional<std::string>& chatgpt_account);

}  // namespace elvast::chat
