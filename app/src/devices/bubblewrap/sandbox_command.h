#pragma once
// The one runner through which the bubblewrap runtime starts outside
// programs (bwrap itself for a probe, a trial and each sandbox's check): a
// prepared command with a cleared environment, run as a bounded child to its
// end within a time limit, its outputs captured, and its failures mapped to
// the sandbox operation's sentences.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api_error.h"
#include "platform/process_output.h"

namespace elvast::devices {

// Runs the program with the arguments to its end, handing it the `passed`
// descriptors at their numbers. Failures: 503 "The sandbox
// program could not be started ({})." / 504 "The sandbox operation did not
// finish in time." / 503 "The sandbox operation could not be watched ({})."
std::expected<ProcessOutput, ApiError> run_sandbox_command(const std::filesystem::path& program,
                                                           std::vector<std::string> arguments,
                                                           std::chrono::milliseconds time_limit,
                                                           std::vector<std::pair<int, UniqueFd>> passed = {});

// 503 "The sandbox operation failed: {}" with the first non-empty line of the
// error output (at most 300 characters), or "it gave no answer".
ApiError sandbox_operation_failure(std::string_view error_output);

// Refuses a path that is not inside the sandboxes folder (compared after
// making both absolute and normal, never through a link): 400 "Refusing a
// path outside the sandbox folder."
std::expected<void, ApiError> require_under(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace elvast::devices
