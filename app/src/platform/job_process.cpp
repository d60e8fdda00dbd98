#include "platform/job_process.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <mutex>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/bubblewrap_confinement.h"
#include "platform/child_launch.h"
#include "platform/job_keeper.h"
#include "platform/landlock_ruleset.h"
#include "platform/read_only_mounts.h"
#include "platform/job_placement.h"
#include "platform/job_watch.h"
#include "platform/keeper_reaping.h"
#include "platform/spawn_thread.h"

namespace elvast {

namespace {

constexpr std::string_view kGroupRefused =
    "This computer refused to create a bounded process group for the run; nothing was started.";
constexpr std::string_view kPlacementFailed =
    "The run could not be placed in its bounded process group, so it was ended before doing anything.";

StartFailure start_failure(std::string reason) { return StartFailure{StartFailure::Stage::start, std::move(reason)}; }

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
    case LaunchStage::confinement:
      return start_failure(fmt::format("the kernel refused the wall around it: {}", system_error_text(failure.error_number)));
    case LaunchStage::start:
      break;
  }
  return start_failure(system_error_text(failure.error_number));
}

// What the child needs to enter its wall, made here where allocating and
// opening files is safe. Under bubblewrap the command itself is rewritten.
struct PreparedWall {
  std::unique_ptr<ReadOnlyMounts> read_only_mounts;
  UniqueFd landlock_ruleset;
  std::unique_ptr<SocketFilter> socket_filter;
};

std::expected<PreparedWall, std::string> prepare_wall(PreparedCommand& command) {
  PreparedWall wall;
  if (!command.confinement) return wall;
  const Confinement confinement = without_redirected_places(*std::exchange(command.confinement, std::nullopt));
  auto filter = std::make_unique<SocketFilter>();
  if (confinement.kind == ConfinementKind::landlock) {
    auto ruleset = make_landlock_ruleset(confinement, landlock_abi());
    if (!ruleset) return std::unexpected(ruleset.error());
    wall.landlock_ruleset = std::move(*ruleset);
    wall.socket_filter = std::move(filter);
    if (confinement_support().read_only_mounts) {
      auto mounts = ReadOnlyMounts::prepare(confinement.writable);
      if (!mounts) return std::unexpected(mounts.error());
      wall.read_only_mounts = std::make_unique<ReadOnlyMounts>(std::move(*mounts));
      // The folder the child starts in is entered again by its path, over
      // the writable mounts.
      std::error_code error;
      if (command.working_folder.empty()) command.working_folder = std::filesystem::current_path(error);
    }
    return wall;
  }
  auto bubblewrap = find_bubblewrap();
  if (!bubblewrap) return std::unexpected(std::string("bubblewrap is not installed"));
  auto filter_file = filter->as_file();
  if (!filter_file) return std::unexpected(filter_file.error());
  auto confined = confine_in_bubblewrap(std::move(command), confinement, *bubblewrap, std::move(*filter_file));
  if (!confined) return std::unexpected(confined.error());
  command = std::move(*confined);
  return wall;
}

std::expected<pid_t, int> fork_keeper_on_spawn_thread(const ChildLaunch& launch, KeeperPipes pipes) {
  pid_t pid = -1;
  int fork_error = 0;
  run_on_spawn_thread([&] {
    pid = ::fork();
    if (pid == 0) run_job_keeper(launch, pipes);
    fork_error = errno;
  });
  if (pid < 0) return std::unexpected(fork_error);
  return pid;
}

// Reads one int the keeper wrote; none when it has not (yet) written one.
// `ended` is set when the keeper is gone and will write nothing more.
std::optional<int> read_int(const UniqueFd& fd, bool* ended = nullptr) {
  int value = 0;
  auto count = fd.read_some({reinterpret_cast<char*>(&value), sizeof value});
  if (ended != nullptr && count && *count == 0) *ended = true;
  if (!count || *count != sizeof value) return std::nullopt;
  return value;
}

// The starter's end and the child's end of the word that lets a child go on.
struct GoChannel {
  UniqueFd sender;
  UniqueFd receiver;
};

std::expected<GoChannel, std::string> make_go_channel() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(system_error_text(errno));
  return GoChannel{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// A child that already gave up has closed its end: no signal for that.
void let_child_go_on(UniqueFd& sender) {
  ::send(sender.get(), &kGoOn, 1, MSG_NOSIGNAL);
  sender.reset();
}

void wait_for_keeper(pid_t keeper) {
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// The keeper is reaped only by `stop`: while it is unreaped its id cannot be
// reused, so nothing here can ever signal an unrelated process. The program's
// exit code arrives from the keeper over the status pipe.
struct JobProcess::Child {
  pid_t keeper;
  pid_t program;
  UniqueFd control;  // closing it ends the job
  UniqueFd status;   // non-blocking; the program's exit code
  std::shared_ptr<JobPlacement> placement;  // none for a job without limits
  int watch = -1;
  std::mutex mutex;
  std::optional<int> exit_code;
  bool keeper_reaped = false;

  ~Child() { stop_watching_keeper(watch); }

  // With the lock held. A keeper that is gone without reporting was killed
  // from outside; the program was killed with it (its parent-death signal),
  // and so is every process of its groups.
  std::optional<int> poll_exit_code() {
    if (exit_code) return exit_code;
    bool keeper_gone = false;
    exit_code = read_int(status, &keeper_gone);
    if (!exit_code && keeper_gone) {
      if (placement) placement->kill();
      exit_code = kStoppedExitCode;
    }
    return exit_code;
  }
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

int JobProcess::process_id() const { return child_->program; }

UniqueFd JobProcess::take_standard_input() { return std::move(standard_input_); }
UniqueFd JobProcess::take_standard_output() { return std::move(standard_output_); }
UniqueFd JobProcess::take_standard_error() { return std::move(standard_error_); }

const JobLimitsReport& JobProcess::limits() const {
  static const JobLimitsReport none;
  return child_->placement ? child_->placement->report() : none;
}

std::optional<int> JobProcess::exit_code_if_ended() const {
  std::lock_guard lock(child_->mutex);
  return child_->poll_exit_code();
}

int JobProcess::wait_for_exit() const {
  for (;;) {
    {
      std::lock_guard lock(child_->mutex);
      if (auto code = child_->poll_exit_code()) return *code;
    }
    pollfd readable{child_->status.get(), POLLIN, 0};
    ::poll(&readable, 1, 100);
  }
}

int JobProcess::stop() {
  std::lock_guard lock(child_->mutex);
  if (!child_->keeper_reaped) {
    // The groups end every process at once; the keeper then only reaps them
    // (and ends, one layer a turn, whatever no group holds).
    if (child_->placement) child_->placement->kill();
    child_->control.reset();
    reap_keeper(child_->keeper);
    child_->keeper_reaped = true;
    if (child_->placement) child_->placement->end();
  }
  return child_->poll_exit_code().value_or(kStoppedExitCode);
}

struct JobStarter {
  // `limits` and `label` for a job bounded in groups; none for one that is not.
  static std::expected<JobProcess, StartFailure> start(PreparedCommand command, const JobLimits* limits,
                                                       std::string_view label);
};

std::expected<JobProcess, ApiError> spawn_bounded_process(PreparedCommand command, std::string_view label) {
  const JobLimits limits = command.limits;
  auto process = JobStarter::start(std::move(command), &limits, label);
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
  return JobStarter::start(std::move(command), nullptr, "");
}

std::expected<JobProcess, StartFailure> JobStarter::start(PreparedCommand command, const JobLimits* limits,
                                                          std::string_view label) {
  if (auto fault = command_fault(command); !fault.empty()) return std::unexpected(start_failure(std::string(fault)));
  auto wall = prepare_wall(command);
  if (!wall) return std::unexpected(start_failure(fmt::format("the wall around it could not be raised: {}", wall.error())));
  const ExecTexts texts(command);

  auto streams = open_streams(command);
  if (!streams) return std::unexpected(start_failure(streams.error()));
  auto error_pipe = make_pipe();
  if (!error_pipe) return std::unexpected(start_failure(error_pipe.error()));
  auto control_pipe = make_pipe();
  if (!control_pipe) return std::unexpected(start_failure(control_pipe.error()));
  auto status_pipe = make_pipe();
  if (!status_pipe) return std::unexpected(start_failure(status_pipe.error()));
  GoChannel go;
  if (limits != nullptr) {
    auto made = make_go_channel();
    if (!made) return std::unexpected(start_failure(made.error()));
    go = std::move(*made);
  }

  ChildLaunch launch{
      .program = command.program.c_str(),
      .argv = texts.argv(),
      .envp = texts.envp(),
      .working_folder = command.working_folder.empty() ? nullptr : command.working_folder.c_str(),
      .descriptors = streams->mappings,
      .scratch = nullptr,
      .highest_target = 2,
      .error_pipe = error_pipe->write_end.get(),
      .data_limit_bytes = job_data_limit(command.limits),
      .go_receiver = go.receiver.valid() ? go.receiver.get() : -1,
      .go_sender = go.sender.valid() ? go.sender.get() : -1,
      .read_only_mounts = wall->read_only_mounts.get(),
      .landlock_ruleset = wall->landlock_ruleset.valid() ? wall->landlock_ruleset.get() : -1,
      .socket_filter = wall->socket_filter.get(),
  };
  for (const auto& [target, fd] : command.passed_descriptors) {
    launch.descriptors.push_back({fd.get(), target});
    launch.highest_target = std::max(launch.highest_target, target);
  }
  std::vector<int> scratch(launch.descriptors.size());
  launch.scratch = scratch.data();

  auto keeper = fork_keeper_on_spawn_thread(
      launch, KeeperPipes{control_pipe->read_end.get(), status_pipe->write_end.get()});
  if (!keeper) return std::unexpected(start_failure(system_error_text(keeper.error())));

  // Only the child may hold its ends: a pipe whose write end stays open here
  // would never report the end of the child's output.
  streams->child_ends.clear();
  command.passed_descriptors.clear();
  error_pipe->write_end.reset();
  control_pipe->read_end.reset();
  status_pipe->write_end.reset();
  go.receiver.reset();

  // The keeper names the program as soon as it has forked it; a bounded
  // program then waits, before anything of it runs, until it is placed.
  auto program = read_int(status_pipe->read_end);
  std::shared_ptr<JobPlacement> placement;
  if (program && limits != nullptr) {
    placement = JobPlacement::place(*program, *limits, label);
    let_child_go_on(go.sender);
  }
  go.sender.reset();
  auto failure = read_launch_failure(error_pipe->read_end);
  if (failure || !program) {
    // The program only exits after reporting, and has started nothing; the
    // keeper then finds no process left and exits too.
    control_pipe->write_end.reset();
    wait_for_keeper(*keeper);
    return std::unexpected(launch_failure(failure.value_or(LaunchFailure{LaunchStage::start, EIO})));
  }
  ::fcntl(status_pipe->read_end.get(), F_SETFL, O_NONBLOCK);
  auto child = std::make_unique<JobProcess::Child>();
  child->keeper = *keeper;
  child->program = *program;
  child->control = std::move(control_pipe->write_end);
  child->status = std::move(status_pipe->read_end);
  child->placement = std::move(placement);
  if (child->placement) child->watch = watch_keeper(child->keeper, child->placement);
  return JobProcess(std::move(child), std::move(streams->parent_ends[0]), std::move(streams->parent_ends[1]),
                    std::move(streams->parent_ends[2]));
}

}  // namespace elvast
