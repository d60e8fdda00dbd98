#pragma once
// A chat turn answered by Claude Code started without tools: its text is
// collected, every tool request refused, the person's stop and the ten-minute
// limit honoured, and what Claude Code reports kept as the turn's usage.
#include "chat/runner/runner_context.h"
#include "devices/claude/claude_session.h"
#include "threads/clock.h"

namespace elvast::chat {

inline constexpr std::string_view kDenialMessage =
    "This is a conversation in Elvast: no tools, files, shell or network are available. Answer from the context you "
    "were given, or say what you cannot do.";

// Watches the started session until the turn ends; does not release it.
TurnOutcome read_claude_turn_stream(const ChatRunnerContext& context, const ChatTurn& turn, ClaudeSession& session,
                                    Clock& clock);

}  // namespace elvast::chat
