#pragma once
// The bodies of the two reader threads of a Claude Code session: each reads
// one output pipe line by line into the session's event queue, and ends at
// the end of the output, at a read error, at a line that is not UTF-8, or as
// soon as the session no longer listens. Both close their pipe on leaving.
#include <cstddef>

#include "devices/claude/claude_event.h"
#include "platform/unique_fd.h"
#include "threads/channel.h"

namespace elvast {

// A longer line (its line feed included) is skipped unread: no message of
// Claude Code is that long, and holding it would let one line take any amount
// of memory.
inline constexpr std::size_t kMaxClaudeLineBytes = 4 * 1024 * 1024;

// Standard output: every line's events (`parse_claude_stream_line`) in order.
void read_claude_stdout(UniqueFd output, Sender<ClaudeEvent> events);

// Standard error: every line that is not blank, without its line end, as a
// `ClaudeStderr` event.
void read_claude_stderr(UniqueFd error, Sender<ClaudeEvent> events);

}  // namespace elvast
