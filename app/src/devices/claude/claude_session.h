#pragma once
// One running Claude Code process driven in its stream-JSON protocol: one
// JSON object per line in each direction. The process runs as a bounded child
// (its own process group, stopped as a whole); two detached reader threads
// turn its output into events; the owner sends messages, takes events with a
// timeout and answers permission requests, all from one thread.
//
// Typical use: start it, then poll `next_claude_event` every 200-250 ms and
// answer requests as they come, until a result or the exit arrives; finally
// close its input or kill it. Dropping the session stops the process group.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/claude/claude_event.h"
#include "devices/claude/claude_wall.h"
#include "devices/claude/pending_request.h"
#include "devices/host/child_environment.h"

namespace elvast {

// What a caller fills to start Claude Code. An optional counts as given when
// it is set, even to an empty text.
struct ClaudeLaunch {
  std::filesystem::path program;  // the `claude` executable, as the program lookup found it
  std::filesystem::path folder;   // working folder; must exist
  std::vector<std::string> extra_arguments;  // appended last, in order
  std::optional<std::string> resume;         // a Claude Code session id to continue
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::filesystem::path> system_prompt_file;  // appended to the system prompt
  std::uint32_t max_turns = 1;
  // A Claude Code that stops reading its input fails a write once this has
  // passed, so neither the first message nor a later answer can hold its
  // caller past the turn's own time limit.
  std::chrono::milliseconds input_limit = std::chrono::minutes(10);
  // The wall Claude Code and its commands run in (devices/claude/claude_wall.h);
  // none: this account's own access.
  std::optional<ClaudeWall> wall = std::nullopt;
};

class ClaudeSession {
 public:
  ClaudeSession(ClaudeSession&&) noexcept;
  ClaudeSession& operator=(ClaudeSession&&) noexcept;
  // Stops the whole process group; the exit state is left as it was.
  ~ClaudeSession();

  struct State;

 private:
  explicit ClaudeSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend std::expected<ClaudeSession, ApiError> start_claude_code(ClaudeLaunch launch, std::string_view prompt,
                                                                  const EnvironmentPairs& environment);
  friend std::expected<void, ApiError> write_claude_line(ClaudeSession& session, const Json& message);
  friend void close_claude_stdin(ClaudeSession& session);
  friend std::optional<ClaudeEvent> next_claude_event(ClaudeSession& session, std::chrono::milliseconds timeout);
  friend void kill_claude_process(ClaudeSession& session);
};

// The command line Claude Code is started with (the prompt is never on it).
std::vector<std::string> claude_arguments(const ClaudeLaunch& launch);

// Starts the process in `launch.folder` with exactly the given environment
// (a later pair of a name wins) plus ELVAST_DIRECT_RUN, ELVAST_JOB, TERM=dumb,
// NO_COLOR and CI, and sends the prompt as the first user message.
// 409 "The folder for this session is missing." before anything starts;
// the 503s of a bounded start; 503 "Claude Code started without an output
// pipe."; 503 "Claude Code's reader could not start (...)."; a failure to
// send the prompt stops the process and is returned, unless the process has
// already ended by itself: the session then gives its error lines and exit.
std::expected<ClaudeSession, ApiError> start_claude_code(ClaudeLaunch launch, std::string_view prompt,
                                                         const EnvironmentPairs& environment);

// Writes one message as a line of compact JSON with sorted keys, whole.
// 409 "The session no longer accepts input." after `close_claude_stdin`;
// 503 "Claude Code did not take the input (...)." when the write fails.
std::expected<void, ApiError> write_claude_line(ClaudeSession& session, const Json& message);

std::expected<void, ApiError> send_claude_user_message(ClaudeSession& session, std::string_view text);
// Asks Claude Code to stop the current turn.
std::expected<void, ApiError> interrupt_claude(ClaudeSession& session);
// Allows a tool request with its own input, or with `updated_input` when given.
std::expected<void, ApiError> allow_claude_permission(ClaudeSession& session, const PendingRequest& request,
                                                      const std::optional<Json>& updated_input);
// Refuses a tool request; Claude Code passes the message on to the model.
std::expected<void, ApiError> deny_claude_permission(ClaudeSession& session, std::string_view request_id,
                                                     std::string_view message);
// Answers an "AskUserQuestion" request: its input with "answers" set. An input
// that is neither an object nor null cannot carry answers: 422, nothing sent.
std::expected<void, ApiError> answer_claude_question(ClaudeSession& session, const PendingRequest& request,
                                                     const Json& answers);

// Claude Code then sees the end of its input. Never fails.
void close_claude_stdin(ClaudeSession& session);

// The next event, waiting up to `timeout`. Once the process has ended by
// itself and its output is drained, one `ClaudeExited` follows (exactly once,
// after every event still in transit); a killed session reports no exit.
std::optional<ClaudeEvent> next_claude_event(ClaudeSession& session, std::chrono::milliseconds timeout);

// Stops the whole process group (exit code 137). Never fails.
void kill_claude_process(ClaudeSession& session);

}  // namespace elvast
