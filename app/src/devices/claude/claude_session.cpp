#include "devices/claude/claude_session.h"

#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/json_writer.h"
#include "core/try.h"
#include "devices/claude/claude_output_readers.h"
#include "platform/job_process.h"
#include "threads/channel.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;

// How long output still in transit may take to arrive once the process has
// been found ended, before the exit is reported.
constexpr auto kExitDrain = 300ms;

// How long the exit may wait, once found, for readers still working through
// output the process wrote before it ended (a long line takes a while to
// parse). They end as soon as the pipes close, unless a process the child
// left behind holds them open.
constexpr auto kExitGrace = 2s;

// How often a closed queue looks again whether the process has ended.
constexpr auto kExitPoll = 5ms;

constexpr std::string_view kLabel = "Claude Code";

}  // namespace

struct ClaudeSession::State {
  // Lock order: the exit lock before the child lock (`next_claude_event`);
  // `kill_claude_process` takes them the other way round, which is safe only
  // because the owner calls both from its one thread.
  enum class Exit { not_observed, exited, stopped };

  State(JobProcess process, Receiver<ClaudeEvent> receiver, UniqueFd input)
      : child(std::move(process)), events(std::move(receiver)), standard_input(std::move(input)) {}

  std::mutex child_mutex;
  JobProcess child;  // dropping it stops the whole group

  Receiver<ClaudeEvent> events;

  std::mutex exit_mutex;
  Exit exit = Exit::not_observed;
  std::int32_t exit_code = 0;
  // The exit was found while output was still arriving: it is reported once
  // the queue is empty, so the caller always gets the result or the exit.
  bool exit_pending = false;
  std::chrono::steady_clock::time_point exit_found;

  std::mutex input_mutex;
  UniqueFd standard_input;  // invalid once closed
  std::chrono::milliseconds input_limit{0};  // how long one line may wait to be read
};

namespace {

// The exit code once the process has ended by itself. Both readers end as the
// process closes its pipes, a moment before it can be collected, so when the
// queue has closed early this keeps looking until the deadline instead of
// handing the caller an empty answer at once.
std::optional<std::int32_t> wait_for_end(ClaudeSession::State& state, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    {
      std::lock_guard child_lock(state.child_mutex);
      if (auto ended = state.child.exit_code_if_ended()) return static_cast<std::int32_t>(*ended);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kExitPoll);
  }
}

// The exit, once, when no output is left to hand out first: the readers have
// ended and their events were taken, or the grace has passed with the queue
// empty. Called with the exit lock held.
std::optional<ClaudeEvent> take_pending_exit(ClaudeSession::State& state) {
  if (!state.exit_pending) return std::nullopt;
  bool drained = state.events.is_closed() || std::chrono::steady_clock::now() >= state.exit_found + kExitGrace;
  if (!drained) return std::nullopt;
  state.exit_pending = false;
  return ClaudeExited{state.exit_code};
}

}  // namespace

ClaudeSession::ClaudeSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
ClaudeSession::ClaudeSession(ClaudeSession&&) noexcept = default;
ClaudeSession& ClaudeSession::operator=(ClaudeSession&&) noexcept = default;
ClaudeSession::~ClaudeSession() = default;

std::vector<std::string> claude_arguments(const ClaudeLaunch& launch) {
  std::vector<std::string> arguments = {
      "-p",      "--input-format",        "stream-json", "--output-format",     "stream-json", "--verbose",
      "--permission-prompt-tool", "stdio", "--permission-prompts", "host",       "--max-turns",
      std::to_string(launch.max_turns)};
  auto add = [&](std::string_view option, const std::optional<std::string>& value) {
    if (!value) return;
    arguments.emplace_back(option);
    arguments.push_back(*value);
  };
  add("--model", launch.model);
  add("--effort", launch.effort);
  if (launch.system_prompt_file) add("--append-system-prompt-file", launch.system_prompt_file->string());
  add("--resume", launch.resume);
  arguments.insert(arguments.end(), launch.extra_arguments.begin(), launch.extra_arguments.end());
  return arguments;
}

std::expected<ClaudeSession, ApiError> start_claude_code(ClaudeLaunch launch, std::string_view prompt,
                                                         const EnvironmentPairs& environment) {
  std::error_code error;
  if (!std::filesystem::is_directory(launch.folder, error)) {
    return std::unexpected(api_error(409, "The folder for this session is missing."));
  }
  // Claude Code would read a value that starts with "-" as an option of its
  // own, and the value comes from settings a person or an agent wrote.
  for (const auto& [what, value] : {std::pair{"model name", &launch.model}, std::pair{"effort", &launch.effort},
                                    std::pair{"session id", &launch.resume}}) {
    if (*value && value->value().starts_with('-')) {
      return std::unexpected(api_error(400, fmt::format("The {} for Claude Code cannot start with \"-\".", what)));
    }
  }
  PreparedCommand command;
  command.program = launch.program;
  command.arguments = claude_arguments(launch);
  command.working_folder = launch.folder;
  for (const auto& [name, value] : environment) command.set_environment(name, value);
  for (std::string_view name : {"ELVAST_DIRECT_RUN", "ELVAST_JOB", "NO_COLOR", "CI"}) command.set_environment(name, "1");
  command.set_environment("TERM", "dumb");
  if (launch.wall) {
    std::vector<std::filesystem::path> shown;
    if (launch.system_prompt_file) shown.push_back(*launch.system_prompt_file);
    command.confinement = claude_confinement(*launch.wall, launch.program, command.environment, shown);
    for (const auto& [name, value] : claude_wall_environment(*launch.wall)) command.set_environment(name, value);
  }
  command.standard_input = StreamMode::pipe;
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;

  auto process = spawn_bounded_process(std::move(command), kLabel);
  if (!process) return std::unexpected(std::move(process).error());
  UniqueFd output = process->take_standard_output();
  if (!output.valid()) return std::unexpected(api_error(503, "Claude Code started without an output pipe."));
  UniqueFd error_output = process->take_standard_error();
  UniqueFd input = process->take_standard_input();

  auto [sender, receiver] = make_channel<ClaudeEvent>();
  auto state = std::make_unique<ClaudeSession::State>(std::move(*process), std::move(receiver), std::move(input));
  state->input_limit = launch.input_limit;
  auto reader = start_detached_thread(std::string(kClaudeStdoutThread),
                                      [output = std::make_shared<UniqueFd>(std::move(output)), events = sender]() mutable {
                                        read_claude_stdout(std::move(*output), std::move(events));
                                      });
  if (!reader) return std::unexpected(api_error(503, fmt::format("Claude Code's reader could not start ({}).", reader.error())));
  if (error_output.valid()) {
    auto read_errors = [error = std::make_shared<UniqueFd>(std::move(error_output)), events = sender]() mutable {
      read_claude_stderr(std::move(*error), std::move(events));
    };
    ignore_failure(start_detached_thread(std::string(kClaudeStderrThread), std::move(read_errors)),
                   "without this reader the session goes on; only the error lines are lost");
  }
  ClaudeSession session(std::move(state));
  auto sent = send_claude_user_message(session, prompt);
  if (sent) return session;
  // A Claude Code that fails at start (a bad option, a broken install) can end
  // before the prompt reaches it. Its error lines and exit code say why, so
  // the caller gets the session and reads them like any other ending; only a
  // process still running that refused its input is a failure to start.
  if (wait_for_end(*session.state_, std::chrono::steady_clock::now() + kExitDrain)) {
    close_claude_stdin(session);
    return session;
  }
  return std::unexpected(std::move(sent).error());
}

std::expected<void, ApiError> write_claude_line(ClaudeSession& session, const Json& message) {
  ClaudeSession::State& state = *session.state_;
  std::lock_guard lock(state.input_mutex);
  if (!state.standard_input.valid()) return std::unexpected(api_error(409, "The session no longer accepts input."));
  auto line = write_json(message);
  if (!line) {
    return std::unexpected(api_error(503, "Claude Code did not take the input (the message is not valid UTF-8)."));
  }
  line->push_back('\n');
  auto written = state.standard_input.write_all_within(*line, state.input_limit);
  if (!written) {
    return std::unexpected(api_error(503, fmt::format("Claude Code did not take the input ({}).", written.error())));
  }
  return {};
}

void close_claude_stdin(ClaudeSession& session) {
  ClaudeSession::State& state = *session.state_;
  std::lock_guard lock(state.input_mutex);
  state.standard_input.reset();
}

std::optional<ClaudeEvent> next_claude_event(ClaudeSession& session, std::chrono::milliseconds timeout) {
  ClaudeSession::State& state = *session.state_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (auto event = state.events.receive_for(timeout)) return event;
  {
    std::lock_guard exit_lock(state.exit_mutex);
    if (state.exit == ClaudeSession::State::Exit::exited) return take_pending_exit(state);
    if (state.exit == ClaudeSession::State::Exit::stopped) return std::nullopt;
    auto ended = wait_for_end(state, deadline);
    if (!ended) return std::nullopt;
    state.exit = ClaudeSession::State::Exit::exited;
    state.exit_code = *ended;
    state.exit_pending = true;
    state.exit_found = std::chrono::steady_clock::now();
  }
  if (auto event = state.events.receive_for(kExitDrain)) return event;
  std::lock_guard exit_lock(state.exit_mutex);
  return take_pending_exit(state);
}

void kill_claude_process(ClaudeSession& session) {
  ClaudeSession::State& state = *session.state_;
  std::lock_guard child_lock(state.child_mutex);
  state.child.stop();
  std::lock_guard exit_lock(state.exit_mutex);
  state.exit = ClaudeSession::State::Exit::stopped;
  state.exit_pending = false;
}

}  // namespace elvast
