#pragma once
// Carries one recorded run to its end on its target and hands back the
// outcome: a command result object ({exitCode, output, outputBytes,
// truncated, timedOut, canceled, seconds}, and for sandbox and remote runs
// the transfer counts and the recovery folder) or an error. It reports while
// it works only through the run's live output and reads its cancel flag.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runs/live_run.h"
#include "devices/runs/run_plan.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

std::expected<Json, ApiError> run_worker(RunStore& store, RunPlan plan, const std::filesystem::path& folder,
                                         LiveRun& live, const std::filesystem::path& log_path);

// "[elvast] <label> <arguments> in <folder>\n", each argument with a space
// wrapped in double quotes.
std::string direct_run_header(const DirectRunSpec& spec);

// The command result object of a direct run.
Json direct_result_json(const DirectRunResult& result);

}  // namespace elvast::devices
