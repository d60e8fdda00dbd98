#include "delivery/service/runner_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "delivery/store/runner_presence.h"
#include "platform/child_launch.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace elvast::delivery {
namespace {

// Empties a log grown past its limit; a failure leaves it as it is.
void limit_runner_log(const std::filesystem::path& log) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(log, error);
  if (!error && size > kRunnerLogLimit) std::filesystem::resize_file(log, 0, error);
}

}  // namespace

std::expected<void, std::string> spawn_runner_process(const RunnerLaunch& launch) {
  UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  UniqueFd output(::open(launch.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  UniqueFd error(::open(launch.log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!output.valid() || !error.valid()) {
    output = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    error = UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  std::string program = launch.program.string();
  std::string folder = launch.data_folder.string();
  std::string flag = "--runner";
  std::vector<char*> argv{program.data(), flag.data(), folder.data(), nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  // Forked twice so the runner is nobody's child here (no zombie to reap)
  // and, in a session of its own, outlives the windowed process. Only
  // async-signal-safe calls run between fork and exec.
  const pid_t child = ::fork();
  if (child < 0) {
    const int failed = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(system_error_text(failed));
  }
  if (child == 0) {
    // The windowed process blocks its stop signals; a blocked mask and
    // ignored signals survive exec, and a runner that cannot be ended with
    // SIGTERM outlives every attempt to stop it.
    restore_default_signals();
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::dup2(input.get(), 0);
    ::dup2(output.get(), 1);
    ::dup2(error.get(), 2);
    ::execve(argv[0], argv.data(), environ);
    const int failed = errno;
    (void)!::write(report[1], &failed, sizeof failed);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  int failed = 0;
  const ssize_t got = ::read(report[0], &failed, sizeof failed);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failed)) return std::unexpected(system_error_text(failed));
  return {};
}

RunnerStarter default_runner_starter() {
  RunnerStarter starter;
  starter.own_program = []() -> std::expected<std::filesystem::path, std::string> {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.message());
    return path;
  };
  starter.spawn = spawn_runner_process;
  return starter;
}

std::expected<void, ApiError> start_background_runner(const std::filesystem::path& data_folder, DeliveryStore& store,
                                                      const RunnerStarter& starter) {
  if (runner_alive(store)) return {};
  auto program = starter.own_program();
  if (!program) {
    return std::unexpected(api_error(503, fmt::format("Elvast's own program could not be located ({}).", program.error())));
  }
  const std::filesystem::path folder = data_folder / kDeliveryFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  const RunnerLaunch launch{*program, data_folder, folder / "runner.log"};
  limit_runner_log(launch.log_file);
  if (auto started = starter.spawn(launch); !started) {
    return std::unexpected(api_error(503, fmt::format("The background runner could not be started ({}).", started.error())));
  }
  Clock& clock = *starter.clock;
  const Clock::Instant deadline = clock.now() + kRunnerStartWait;
  while (clock.now() < deadline) {
    if (runner_alive(store)) return {};
    clock.sleep_for(kRunnerStartPoll);
  }
  return std::unexpected(
      api_error(503, "The background runner did not start; the job is queued and starts when it does."));
}

}  // namespace elvast::delivery
