#include "platform/quick_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace elvast {
namespace {

QuickRunFailure not_started(std::string reason) { return QuickRunFailure{false, std::move(reason)}; }

// The spawn's settings, released however the start ends.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// This process's ends of the child's standard streams; the child's ends are
// dup'ed onto 0-2 by the spawn and closed here once it has run.
struct StreamEnds {
  UniqueFd parent[3];
  std::vector<UniqueFd> child;
};

std::expected<StreamEnds, std::string> plan_streams(const PreparedCommand& command, SpawnSettings& settings) {
  StreamEnds ends;
  const StreamMode modes[3] = {command.standard_input, command.standard_output, command.standard_error};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StreamMode::inherit) continue;
    if (modes[stream] == StreamMode::null) {
      posix_spawn_file_actions_addopen(&settings.actions, stream, "/dev/null", O_RDWR, 0);
      continue;
    }
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error());
    const bool child_reads = stream == 0;
    UniqueFd& child_end = child_reads ? pipe->read_end : pipe->write_end;
    posix_spawn_file_actions_adddup2(&settings.actions, child_end.get(), stream);
    ends.child.push_back(std::move(child_end));
    ends.parent[stream] = std::move(child_reads ? pipe->write_end : pipe->read_end);
  }
  return ends;
}

// Waits for the child to end without collecting it, so that its id (which is
// also its group's) cannot be taken by another process yet; ends what is left
// in its group; then collects it.
int end_and_collect(pid_t child) {
  siginfo_t ended{};
  while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  ::killpg(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace

std::expected<ProcessOutput, QuickRunFailure> run_quick_program(const PreparedCommand& command) {
  if (auto fault = command_fault(command); !fault.empty()) return std::unexpected(not_started(std::string(fault)));
  if (!command.passed_descriptors.empty()) return std::unexpected(not_started("a passed descriptor is not usable"));
  if (command.confinement) return std::unexpected(not_started("a confined program needs a bounded start"));
  const ExecTexts texts(command);
  SpawnSettings settings;
  auto streams = plan_streams(command, settings);
  if (!streams) return std::unexpected(not_started(streams.error()));
  if (!command.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&settings.actions, command.working_folder.c_str());
  }
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&settings.attributes, &all_signals);
  posix_spawnattr_setsigmask(&settings.attributes, &no_signals);
  posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = 0;
  const int failed = posix_spawn(&child, command.program.c_str(), &settings.actions, &settings.attributes,
                                 texts.argv(), texts.envp());
  if (failed != 0) return std::unexpected(not_started(system_error_text(failed)));
  // Only the child may hold its ends: a write end left open here would never
  // let its output end.
  streams->child.clear();
  auto collected = collect_streams(std::move(streams->parent[0]), {}, std::move(streams->parent[1]),
                                   std::move(streams->parent[2]));
  if (!collected) {
    ::killpg(child, SIGKILL);
    end_and_collect(child);
    return std::unexpected(QuickRunFailure{true, collected.error()});
  }
  collected->exit_code = end_and_collect(child);
  return std::move(*collected);
}

}  // namespace elvast
