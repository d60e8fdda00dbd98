#include "platform/child_launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/landlock_ruleset.h"

namespace elvast {
namespace {

[[noreturn]] void fail(int error_pipe, LaunchStage stage, int error_number) {
  report_launch_failure(error_pipe, stage, error_number);
}

// Waits for the starter's word that the child is in its groups. Without it
// (the starter gave up or died, or the time ran out) nothing is run.
bool wait_until_placed(const ChildLaunch& launch) {
  if (launch.go_receiver < 0) return true;
  ::close(launch.go_sender);
  pollfd readable{launch.go_receiver, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&readable, 1, kGoWaitMs);
  } while (ready < 0 && errno == EINTR);
  char word = 0;
  return ready == 1 && ::read(launch.go_receiver, &word, 1) == 1 && word == kGoOn;
}

// Lowers a limit to `value`; a limit that is already lower stays.
bool lower_limit(int resource, rlim_t value) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return false;
  limit.rlim_cur = std::min(limit.rlim_cur, value);
  limit.rlim_max = std::min(limit.rlim_max, value);
  return ::setrlimit(resource, &limit) == 0;
}

// Closes every descriptor in [low, high]; close_range where the kernel has it.
void close_descriptors(unsigned low, unsigned high) {
  if (low > high) return;
  if (::close_range(low, high, 0) == 0) return;
  rlimit limit{};
  unsigned last = high;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= high) {
    last = static_cast<unsigned>(limit.rlim_cur);
  }
  for (unsigned fd = low; fd <= last; ++fd) ::close(static_cast<int>(fd));
}

// Puts every mapped descriptor at its number and closes all others from 3 up
// except the error pipe, whose new number it returns. Every source is first
// moved above all targets so that no dup2 overwrites a source still needed.
int arrange_descriptors(const ChildLaunch& launch) {
  int above = launch.highest_target + 1;
  int error_pipe = ::fcntl(launch.error_pipe, F_DUPFD_CLOEXEC, above);
  if (error_pipe < 0) fail(launch.error_pipe, LaunchStage::start, errno);
  int* moved = launch.scratch;
  std::size_t count = launch.descriptors.size();
  for (std::size_t i = 0; i < count; ++i) {
    moved[i] = ::fcntl(launch.descriptors[i].from, F_DUPFD_CLOEXEC, above);
    if (moved[i] < 0) fail(error_pipe, LaunchStage::start, errno);
  }
  for (std::size_t i = 0; i < count; ++i) {
    // dup2 clears close-on-exec on the target.
    if (::dup2(moved[i], launch.descriptors[i].to) < 0) fail(error_pipe, LaunchStage::start, errno);
  }
  // Keep 0-2, the targets and the error pipe; everything else goes.
  unsigned next = 3;
  for (int fd = 3; fd <= launch.highest_target; ++fd) {
    bool kept = std::any_of(launch.descriptors.begin(), launch.descriptors.end(),
                            [fd](const DescriptorMapping& mapping) { return mapping.to == fd; });
    if (!kept) continue;
    close_descriptors(next, static_cast<unsigned>(fd) - 1);
    next = static_cast<unsigned>(fd) + 1;
  }
  close_descriptors(next, static_cast<unsigned>(error_pipe) - 1);
  close_descriptors(static_cast<unsigned>(error_pipe) + 1, ~0u);
  return error_pipe;
}

}  // namespace

void close_descriptors_except(int kept) {
  if (kept < 3) return close_descriptors(3, ~0u);
  close_descriptors(3, static_cast<unsigned>(kept) - 1);
  close_descriptors(static_cast<unsigned>(kept) + 1, ~0u);
}

// Ignored signals and the blocked mask survive exec; the program must start
// with the defaults (this program ignores SIGPIPE, a shell pipeline must not).
void restore_default_signals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::sigaction(signal_number, &action, nullptr);
  sigset_t empty;
  ::sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
}

void report_launch_failure(int error_pipe, LaunchStage stage, int error_number) {
  LaunchFailure failure{stage, error_number};
  // One write of a few bytes into an empty pipe is atomic; nothing to retry.
  [[maybe_unused]] auto ignored = ::write(error_pipe, &failure, sizeof failure);
  ::_exit(127);
}

void run_child_launch(const ChildLaunch& launch, pid_t parent) {
  restore_default_signals();
  int error_pipe = launch.error_pipe;
  // A session of its own: its own process group, and no controlling terminal.
  if (::setsid() < 0) fail(error_pipe, LaunchStage::group, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(error_pipe, LaunchStage::group, errno);
  // The parent may have died before the signal was armed.
  if (::getppid() != parent) ::_exit(127);
  if (!wait_until_placed(launch)) fail(error_pipe, LaunchStage::limits, ETIMEDOUT);
  if (!lower_limit(RLIMIT_DATA, launch.data_limit_bytes)) fail(error_pipe, LaunchStage::limits, errno);
  if (!lower_limit(RLIMIT_CORE, 0)) fail(error_pipe, LaunchStage::limits, errno);
  // The wall comes before the descriptors are arranged, since the ruleset's
  // descriptor could be one that a mapping overwrites; its mounts before
  // the ruleset, which forbids changing them.
  if (launch.read_only_mounts != nullptr && !launch.read_only_mounts->enter()) {
    fail(error_pipe, LaunchStage::confinement, errno);
  }
  if (launch.landlock_ruleset >= 0 && !enter_landlock_ruleset(launch.landlock_ruleset)) {
    fail(error_pipe, LaunchStage::confinement, errno);
  }
  if (launch.socket_filter != nullptr && !launch.socket_filter->install()) {
    fail(error_pipe, LaunchStage::confinement, errno);
  }
  error_pipe = arrange_descriptors(launch);
  if (launch.working_folder != nullptr && ::chdir(launch.working_folder) != 0) {
    fail(error_pipe, LaunchStage::start, errno);
  }
  ::execve(launch.program, launch.argv, launch.envp);
  fail(error_pipe, LaunchStage::start, errno);
}

}  // namespace elvast
