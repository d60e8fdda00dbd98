#pragma once
// One claimed turn from start to outcome: its preparation checked again, the
// provider it was prepared for driven, its progress and usage kept on the
// row. The runner loop records the outcome; nothing here ends the turn.
#include "chat/runner/runner_context.h"
#include "threads/clock.h"

namespace elvast::chat {

// Never fails: every failure is one of the outcomes. Called without the
// store lock.
TurnOutcome execute_turn(const ChatRunnerContext& context, const ChatTurn& turn, Clock& clock);

}  // namespace elvast::chat
