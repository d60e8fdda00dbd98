#pragma once
// The background runner role of the executable (`--runner <data folder>`):
// the delivery runner, carrying the profile's chat turns beside its jobs. No
// window, web view, configuration or App is built in it.
#include <filesystem>

namespace elvast {

// The process's exit code, as the delivery runner gives it.
int run_runner_role(const std::filesystem::path& data_folder);

}  // namespace elvast
