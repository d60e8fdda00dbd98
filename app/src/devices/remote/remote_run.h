#pragma once
// One command in a copy of a local folder on a connected remote computer:
// the copy goes to a fresh work folder under ~/.elvast/work as a tar
// archive, the command runs there detached under setsid and timeout and is
// watched by polling, and the changed folder comes back and replaces the
// local one only when that is unchanged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/remote/remote_shell.h"
#include "threads/clock.h"

namespace elvast::devices {

inline constexpr std::chrono::milliseconds kRemotePollInterval{1500};

// Where a run's words and the command's output go as they arrive.
using RunOutput = std::function<void(std::string_view bytes)>;

std::expected<Json, ApiError> remote_run(RemoteShell& target, const std::filesystem::path& folder,
                                         std::string_view command, std::chrono::milliseconds time_limit,
                                         const std::atomic<bool>& cancel, const RunOutput& output,
                                         Clock& clock = system_clock());

struct RemotePoll {
  bool ended = false;
  int exit_status = 0;  // when ended: the status file's number, -1 when unreadable, 125 when gone without one
  std::string output;   // the next bytes of the command's output, at most 64 KiB
};

std::expected<RemotePoll, ApiError> poll_remote_run(RemoteShell& target, std::string_view work_folder,
                                                    std::optional<std::uint32_t> process_id, std::uint64_t received);
std::expected<void, ApiError> stop_remote_run(RemoteShell& target, std::uint32_t process_id);
// Refuses (500) any folder outside $HOME/.elvast/work/ without sending anything.
std::expected<void, ApiError> remove_remote_work_folder(RemoteShell& target, std::string_view work_folder);

// The script that runs the command in the work folder and records its status.
std::string remote_run_script(std::string_view work_folder, std::string_view command);

}  // namespace elvast::devices
