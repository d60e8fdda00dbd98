#pragma once
// Starting the background runner: this same program with `--runner <data
// folder>`, in a session of its own so it outlives the windowed process, its
// output appended to delivery/runner.log.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/api_error.h"
#include "delivery/store/delivery_store.h"
#include "threads/clock.h"

namespace elvast::delivery {

inline constexpr std::chrono::seconds kRunnerStartWait{8};
inline constexpr std::chrono::milliseconds kRunnerStartPoll{100};
inline constexpr std::uintmax_t kRunnerLogLimit = 4194304;

struct RunnerLaunch {
  std::filesystem::path program;
  std::filesystem::path data_folder;
  std::filesystem::path log_file;  // <data folder>/delivery/runner.log
};

// Starts the runner detached (its own session, nothing of ours inherited but
// the environment and folder), standard input the null device, standard
// output and error appended to the log (the null device when the log cannot
// be opened). Not waited for. A failure is the system's error text.
std::expected<void, std::string> spawn_runner_process(const RunnerLaunch& launch);

// How a start finds this program and starts it; the defaults are this
// process's own executable and spawn_runner_process.
struct RunnerStarter {
  std::function<std::expected<std::filesystem::path, std::string>()> own_program;
  std::function<std::expected<void, std::string>(const RunnerLaunch&)> spawn;
  Clock* clock = &system_clock();
};
RunnerStarter default_runner_starter();

// Nothing when a runner is alive, at once or within 8 s of starting one:
// 503 "Elvast's own program could not be located (…).", the delivery
// folder's 503, 503 "The background runner could not be started (…)." or,
// after 8 s without a heartbeat, 503 "The background runner did not start;
// the job is queued and starts when it does.".
std::expected<void, ApiError> start_background_runner(const std::filesystem::path& data_folder, DeliveryStore& store,
                                                      const RunnerStarter& starter);

}  // namespace elvast::delivery
