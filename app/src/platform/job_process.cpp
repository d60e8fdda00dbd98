#include "platform/job_process.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/child_launch.h"
#include "platform/spawn_thread.h"

namespace elvast {

namespace {

constexpr std::string_view kGroupRefused =
    "This computer refused to create a bounded process group for the run; nothing was started.";
constexpr std::string_view kPlacementFailed =
    "The run could not be placed in its bounded process group, so it was ended before doing anything.";

StartFailure start_failure(std::string reason) { return StartFailure{StartFailure::Stage::start, std::move(reason)}; }

int exit_code_of_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int exit_code_of_info(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return 128 + info.si_status;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Why the command cannot be handed to exec as it stands, or "".
std::string_view command_fault(const PreparedCommand& command) {
  if (command.program.empty()) return "no program was given";
  if (has_nul(command.program.native()) || has_nul(command.working_folder.native())) {
    return "a path contains a NUL character";
  }
  for (const auto& argument : command.arguments) {
    if (has_nul(argument)) return "an argument contains a NUL character";
  }
  for (const auto& [name, value] : command.environment) {
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value)) {
      return "an environment variable cannot be passed";
    }
  }
  std::set<int> targets;
  for (const auto& [target, fd] : command.passed_descriptors) {
    if (target < 3 || !fd.valid() || !targets.insert(target).second) return "a passed descriptor is not usable";
  }
  return {};
}

// "name=value" texts with the last entry of each name, in first-seen order.
std::vector<std::string> environment_texts(const PreparedCommand& command) {
  std::vector<std::string> texts;
  std::set<std::string_view> seen;
  for (auto entry = command.environment.rbegin(); entry != command.environment.rend(); ++entry) {
    if (seen.insert(entry->first).second) texts.push_back(entry->first + '=' + entry->second);
  }
  std::reverse(texts.begin(), texts.end());
  return texts;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptors the child is given for its standard streams and the parent
// ends that the `JobProcess` keeps. Child ends are closed once the child runs.
struct Streams {
  std::vector<UniqueFd> child_ends;
  std::vector<DescriptorMapping> mappings;
  UniqueFd parent_ends[3];
};

std::expected<Streams, std::string> open_streams(const PreparedCommand& command) {
  Streams streams;
  const StreamMode modes[3] = {command.standard_input, command.standard_output, command.standard_error};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StreamMode::inherit) continue;
    if (modes[stream] == StreamMode::null) {
      UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null_device.valid()) return std::unexpected(system_error_text(errno));
      streams.mappings.push_back({null_device.get(), stream});
      streams.child_ends.push_back(std::move(null_device));
      continue;
    }
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    bool child_reads = stream == 0;
    UniqueFd& child_end = child_reads ? pipe->read_end : pipe->write_end;
    streams.mappings.push_back({child_end.get(), stream});
    streams.child_ends.push_back(std::move(child_end));
    streams.parent_ends[stream] = std::move(child_reads ? pipe->write_end : pipe->read_end);
  }
  return streams;
}

// Waits for the error pipe to close (the program started) or to carry a
// failure from the child.
std::optional<LaunchFailure> read_launch_failure(const UniqueFd& error_pipe) {
  LaunchFailure failure{};
  char* into = reinterpret_cast<char*>(&failure);
  auto count = error_pipe.read_some({into, sizeof failure});
  if (!count) return LaunchFailure{LaunchStage::start, EIO};
  if (*count == 0) return std::nullopt;
  if (*count != sizeof failure) return LaunchFailure{LaunchStage::start, EIO};
  return failure;
}

StartFailure launch_failure(const LaunchFailure& failure) {
  switch (failure.stage) {
    case LaunchStage::group:
      return StartFailure{StartFailure::Stage::group, "it could not be placed in a process group of its own"};
    case LaunchStage::limits:
      return StartFailure{StartFailure::Stage::limits, "its resource limits could not be set"};
    case LaunchStage::start:
      break;
  }
  return start_failure(system_error_text(failure.error_number));
}

std::expected<pid_t, int> fork_on_spawn_thread(const ChildLaunch& launch) {
  pid_t pid = -1;
  int fork_error = 0;
  run_on_spawn_thread([&] {
    pid = ::fork();
    if (pid == 0) run_child_launch(launch);
    fork_error = errno;
  });
  if (pid < 0) return std::unexpected(fork_error);
  return pid;
}

}  // namespace

struct JobProcess::Child {
  pid_t pid;
  std::mutex mutex;
  std::optional<int> collected_exit_code;  // set once the child is reaped
};

JobProcess::JobProcess(std::unique_ptr<Child> child, UniqueFd input, UniqueFd output, UniqueFd error)
    : child_(std::move(child)),
      standard_input_(std::move(input)),
      standard_output_(std::move(output)),
      standard_error_(std::move(error)) {}

JobProcess::JobProcess(JobProcess&&) noexcept = default;

JobProcess& JobProcess::operator=(JobProcess&& other) noexcept {
  if (this != &other) {
    if (child_) stop();
    child_ = std::move(other.child_);
    standard_input_ = std::move(other.standard_input_);
    standard_output_ = std::move(other.standard_output_);
    standard_error_ = std::move(other.standard_error_);
  }
  return *this;
}

JobProcess::~JobProcess() {
  if (child_) stop();
}

int JobProcess::process_id() const { return child_->pid; }

UniqueFd JobProcess::take_standard_input() { return std::move(standard_input_); }
UniqueFd JobProcess::take_standard_output() { return std::move(standard_output_); }
UniqueFd JobProcess::take_standard_error() { return std::move(standard_error_); }

// The child is reaped only by `stop`: while it is unreaped its process id, and
// with it the group id, cannot be reused, so the group kill can never reach an
// unrelated process. The waits below therefore look with WNOWAIT.
std::optional<int> JobProcess::exit_code_if_ended() const {
  std::lock_guard lock(child_->mutex);
  if (child_->collected_exit_code) return child_->collected_exit_code;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return std::nullopt;
  if (info.si_pid == 0) return std::nullopt;
  return exit_code_of_info(info);
}

int JobProcess::wait_for_exit() const {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(child_->pid), &info, WEXITED | WNOWAIT) == 0) {
      return exit_code_of_info(info);
    }
    if (errno != EINTR) break;
  }
  // ECHILD: a stop on another thread has reaped it, and recorded the code
  // before releasing the lock this takes.
  std::lock_guard lock(child_->mutex);
  return child_->collected_exit_code.value_or(-1);
}

int JobProcess::stop() {
  std::lock_guard lock(child_->mutex);
  if (child_->collected_exit_code) return *child_->collected_exit_code;
  ::kill(-child_->pid, SIGKILL);
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(child_->pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  child_->collected_exit_code = reaped == child_->pid ? exit_code_of_status(status) : kStoppedExitCode;
  return *child_->collected_exit_code;
}

std::expected<JobProcess, ApiError> spawn_bounded_process(PreparedCommand command, std::string_view label) {
  auto process = start_bounded_process(std::move(command));
  if (process) return std::move(*process);
  switch (process.error().stage) {
    case StartFailure::Stage::group:
      return std::unexpected(api_error(503, kPlacementFailed));
    case StartFailure::Stage::limits:
      return std::unexpected(api_error(503, kGroupRefused));
    case StartFailure::Stage::start:
      break;
  }
  return std::unexpected(api_error(503, fmt::format("{} could not be started ({}).", label, process.error().reason)));
}

std::expected<JobProcess, StartFailure> start_bounded_process(PreparedCommand command) {
  if (auto fault = command_fault(command); !fault.empty()) return std::unexpected(start_failure(std::string(fault)));
  std::vector<std::string> arguments{command.program.string()};
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  auto argv = pointers_to(arguments);
  auto environment = environment_texts(command);
  auto envp = pointers_to(environment);

  auto streams = open_streams(command);
  if (!streams) return std::unexpected(start_failure(streams.error()));
  auto error_pipe = make_pipe();
  if (!error_pipe) return std::unexpected(start_failure(error_pipe.error()));

  ChildLaunch launch{
      .program = command.program.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .working_folder = command.working_folder.empty() ? nullptr : command.working_folder.c_str(),
      .descriptors = streams->mappings,
      .scratch = nullptr,
      .highest_target = 2,
      .error_pipe = error_pipe->write_end.get(),
      .parent = ::getpid(),
      .data_limit_bytes = kJobDataLimitBytes,
  };
  for (const auto& [target, fd] : command.passed_descriptors) {
    launch.descriptors.push_back({fd.get(), target});
    launch.highest_target = std::max(launch.highest_target, target);
  }
  std::vector<int> scratch(launch.descriptors.size());
  launch.scratch = scratch.data();

  auto pid = fork_on_spawn_thread(launch);
  if (!pid) return std::unexpected(start_failure(system_error_text(pid.error())));

  // Only the child may hold its ends: a pipe whose write end stays open here
  // would never report the end of the child's output.
  streams->child_ends.clear();
  command.passed_descriptors.clear();
  error_pipe->write_end.reset();

  if (auto failure = read_launch_failure(error_pipe->read_end)) {
    // The child only exits after reporting, and has started nothing.
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(launch_failure(*failure));
  }
  auto child = std::make_unique<JobProcess::Child>();
  child->pid = *pid;
  return JobProcess(std::move(child), std::move(streams->parent_ends[0]), std::move(streams->parent_ends[1]),
                    std::move(streams->parent_ends[2]));
}

}  // namespace elvast
