#include "platform/keeper_reaping.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/process_stat.h"
#include "platform/unique_fd.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;

// How often a keeper that is still at work is looked at.
constexpr auto kLookAgain = 5ms;

// Stopped by a signal (T) or by its tracer (t).
bool held_still(pid_t process) {
  const auto state = process_stat_field(process, 3);
  return state && (*state == "T" || *state == "t");
}

bool ended(pid_t process) {
  const auto state = process_stat_field(process, 3);
  return !state || *state == "Z" || *state == "X";
}

// The keeper's children: from the kernel's list where it keeps one, else
// from every process's parent.
std::vector<pid_t> children_of(pid_t keeper) {
  std::vector<pid_t> children;
  std::ifstream listed(fmt::format("/proc/{}/task/{}/children", keeper, keeper));
  if (listed) {
    for (pid_t child = 0; listed >> child;) children.push_back(child);
    return children;
  }
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto process = static_cast<pid_t>(std::stol(name));
    if (const auto parent = process_stat_field(process, 4); parent && std::stol(*parent) == keeper) {
      children.push_back(process);
    }
  }
  return children;
}

// Does the held keeper's work: kills its children until none is left alive.
// The children of each one killed come to the keeper as it dies and are
// found in the next round.
void end_job_below(pid_t keeper) {
  for (;;) {
    bool alive = false;
    for (pid_t child : children_of(keeper)) {
      if (ended(child)) continue;
      alive = true;
      ::kill(child, SIGKILL);
    }
    if (!alive) return;
    std::this_thread::sleep_for(kLookAgain);
  }
}

// Waits a moment, or less once the keeper has ended where the kernel can say.
void wait_a_moment(const UniqueFd& keeper_ended) {
  pollfd watched{keeper_ended.get(), POLLIN, 0};
  if (!keeper_ended.valid() || ::poll(&watched, 1, static_cast<int>(kLookAgain.count())) < 0) {
    std::this_thread::sleep_for(kLookAgain);
  }
}

}  // namespace

void reap_keeper(pid_t keeper) {
  const UniqueFd keeper_ended(static_cast<int>(::syscall(SYS_pidfd_open, keeper, 0)));
  for (;;) {
    const pid_t collected = ::waitpid(keeper, nullptr, WNOHANG);
    if (collected == keeper || (collected < 0 && errno != EINTR)) return;
    if (collected < 0) continue;
    if (held_still(keeper)) {
      // Woken first: a keeper stopped by a signal goes on and ends its job
      // itself. One a tracer holds does not; its job, tracer and all, is
      // then ended from here, which lets it go, and it is killed.
      ::kill(keeper, SIGCONT);
      wait_a_moment(keeper_ended);
      if (held_still(keeper)) {
        end_job_below(keeper);
        ::kill(keeper, SIGKILL);
        while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
        }
        return;
      }
    }
    wait_a_moment(keeper_ended);
  }
}

}  // namespace elvast
