/*
 * Sends a run to one of three executors according to the plan it holds, and gives each the same
 * cancel flag and a callback that appends to the live output. A direct run also writes a header
 * line first and has its typed result turned into JSON here, while the sandbox and remote
 * executors already return JSON. The callbacks hold the live run by reference, so it must outlive
 * the call.
 */
#include "devices/runs/run_worker.h"

#include <cmath>

#include <fmt/format.h>

#include "devices/protocol/sandbox_run.h"
#include "devices/remote/remote_run.h"


namespace elvast::devices {
namespace {

// Used for the header text only; the executor gets the arguments unquoted in the spec. For
// example, `a b` is shown in double quotes and `ab` as it is.
std::string quote_spaced_argument(const std::string& argument) {
  return argument.find(' ') == std::string::npos ? argument : fmt::format("\"{}\"", argument);
}

std::expected<Json, ApiError> run_direct(const DirectPlan& plan, LiveRun& live, const std::filesystem::path& log_path) {
  // Appended before the start, so the header precedes the output and is there even when the start
  // fails.
  append_run_output(live, direct_run_header(plan.spec));
  auto result = start_direct_run(plan.spec, live.cancel_flag(), log_path,
                                 [&live](std::string_view text) { append_run_output(live, text); });
  if (!result) return std::unexpected(result.error());
  return direct_result_json(*result);
}

}  // namespace

std::string direct_run_header(const DirectRunSpec& spec) {
  std::string arguments;
  for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
    if (i > 0) arguments += ' ';
    arguments += quote_spaced_argument(spec.arguments[i]);
  }
  return fmt::format("[elvast] {} {} in {}\n", spec.label, arguments, spec.folder.string());
}

// A missing exit code becomes null, so it cannot be mistaken for exit code 0. JSON has no form for
// infinity or NaN, so such a duration becomes null too.
Json direct_result_json(const DirectRunResult& result) {
  return Json{{"exitCode", result.exit_code ? Json(*result.exit_code) : Json()},
              {"output", result.output},
              {"outputBytes", result.output_bytes},
              {"truncated", result.truncated},
              {"timedOut", result.timed_out},
              {"canceled", result.canceled},
              {"seconds", std::isfinite(result.seconds) ? Json(result.seconds) : Json()}};
}

std::expected<Json, ApiError> run_worker(RunStore&, RunPlan plan, const std::filesystem::path& folder, LiveRun& live,
                                         const std::filesystem::path& log_path) {
  if (auto* direct = std::get_if<DirectPlan>(&plan)) return run_direct(*direct, live, log_path);
  const RunOutput output = [&live](std::string_view bytes) { append_run_output(live, bytes); };
  if (auto* sandbox = std::get_if<SandboxPlan>(&plan)) {
    return run_in_sandbox(folder, sandbox->command, sandbox->time_limit, *sandbox->channel, live.cancel_flag(), output);
  }
  // Reached only when the plan is neither direct nor sandbox; a fourth plan type would make
  // std::get throw here unless it gets its own branch above.
  auto& remote = std::get<RemotePlan>(plan);
  return remote_run(*remote.target, folder, remote.command, remote.time_limit, live.cancel_flag(), output);
}

}  // namespace elvast::devices
