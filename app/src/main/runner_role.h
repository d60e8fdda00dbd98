#pragma once
// The background runner role of the executable (`--runner <folder>`): no
// window, web view, configuration or App is built in it.
#include <filesystem>

namespace elvast {

inline constexpr std::string_view kRunnerLockName = "runner.lock";
inline constexpr std::string_view kRunnerLogName = "runner.log";

// Runs the runner over its delivery folder and gives the process's exit code:
// 0 when it leaves normally, also when another runner holds the folder's
// lock; not 0 when the folder, its lock or its store cannot be prepared. The
// runner keeps its heartbeat while delivery work is active and leaves idle.
int run_runner_role(const std::filesystem::path& folder);

// Appends "<timestamp> <message>" as one line to the folder's runner.log.
void append_runner_log(const std::filesystem::path& folder, std::string_view message);

}  // namespace elvast
