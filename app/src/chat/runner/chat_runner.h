#pragma once
// The background runner's "chat-turns" thread: it claims the oldest queued
// turn of the account, runs it, and records the reply or the failure, one
// turn at a time, until the runner's stop flag is raised.
#include <atomic>
#include <cstdint>

#include "chat/runner/runner_context.h"
#include "threads/clock.h"

namespace elvast::chat {

inline constexpr std::size_t kReplyBodyLimit = 16384;

// Runs until it finds the stop flag raised at the top of an iteration, so a
// turn in flight is always finished and recorded first. Never fails.
void run_chat_runner(const ChatRunnerContext& context, std::uint32_t process_id, const std::atomic<bool>& stop,
                     Clock& clock);

// Claims the oldest queued turn (queued -> running under this process) and
// runs it to its recorded end; false when no turn was queued.
bool run_next_turn(const ChatRunnerContext& context, std::uint32_t process_id, Clock& clock);

// Stores the outcome: the reply message and "replied", or the failure.
void record_turn_outcome(const ChatRunnerContext& context, const ChatTurn& turn, const TurnOutcome& outcome);

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string cut_utf8(std::string_view text, std::size_t limit);

}  // namespace elvast::chat
