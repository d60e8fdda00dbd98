#pragma once
// The part of a bounded start that runs in the forked child, between fork and
// exec. Only async-signal-safe calls happen there (the parent has other
// threads, whose locks may be held forever in the child), so everything it
// needs is prepared beforehand in a `ChildLaunch`.
#include <cstdint>
#include <sys/types.h>
#include <vector>

#include "platform/read_only_mounts.h"
#include "platform/socket_filter.h"

namespace elvast {

// Why the child could not reach the program, as sent over the error pipe.
enum class LaunchStage : std::int32_t { group = 1, limits = 2, start = 3, confinement = 4 };

struct LaunchFailure {
  LaunchStage stage;
  std::int32_t error_number;
};

struct DescriptorMapping {
  int from;  // a descriptor of the parent (close-on-exec)
  int to;    // its number in the child
};

struct ChildLaunch {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_folder;  // nullptr: stay where the parent is
  std::vector<DescriptorMapping> descriptors;
  int* scratch;         // room for descriptors.size() numbers
  int highest_target;   // the largest `to` (at least 2)
  int error_pipe;       // write end; closed by exec when the program starts
  std::uint64_t data_limit_bytes;
  // Where the child waits, before anything of the program runs, until the
  // starter has placed it in the job's groups: one byte, "g" to go on; -1
  // when the job has no groups to wait for. `go_sender` is the starter's
  // end, which the child closes so that the starter's death ends the wait.
  int go_receiver;
  int go_sender;
  // The read-only mounts under the wall, a Landlock ruleset the child
  // enters, and the system-call filter it installs, before it runs anything
  // (platform/confinement.h); nullptr and -1: none.
  const ReadOnlyMounts* read_only_mounts = nullptr;
  int landlock_ruleset = -1;
  const SocketFilter* socket_filter = nullptr;
};

// The byte that lets a waiting child go on to its program.
inline constexpr char kGoOn = 'g';
// How long a child waits for it before it gives up.
inline constexpr int kGoWaitMs = 30'000;

// Puts every signal back to its default action and unblocks them all, as a
// program about to be exec'd must find them. Async-signal-safe.
void restore_default_signals();

// Closes every descriptor from 3 up but `kept`, so a helper that outlives its
// parent holds none of the parent's files, sockets or locks. Async-signal-safe.
void close_descriptors_except(int kept);

// Sends the failure over the error pipe and exits. Async-signal-safe.
[[noreturn]] void report_launch_failure(int error_pipe, LaunchStage stage, int error_number);

// Sets up the child of `parent` (its keeper) and execs the program; on any
// failure reports it on the error pipe and exits. Never returns.
[[noreturn]] void run_child_launch(const ChildLaunch& launch, pid_t parent);

}  // namespace elvast
