#pragma once
// One command of a run in a running sandbox: the local folder's copy goes in
// over the channel's file verbs, the command runs in the sandbox's run
// terminal session and is watched through the files its script writes, and
// the changed copy comes back and replaces the local folder only when that
// is unchanged.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/remote/remote_run.h"
#include "devices/runtime/sandbox_channel.h"

namespace elvast::devices {

std::expected<Json, ApiError> run_in_sandbox(const std::filesystem::path& folder, std::string_view command,
                                             std::chrono::milliseconds time_limit, SandboxChannel& channel,
                                             const std::atomic<bool>& cancel, const RunOutput& output);

}  // namespace elvast::devices
