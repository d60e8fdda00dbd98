#pragma once
// Telling a live process from a later one the system gave the same id. Work
// rows name the process that claimed them; an id alone is reused (after a
// reboot, or once the ids wrap), so a claim also keeps the boot it was made
// in and its process's start time, which a later process cannot share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// A process's start time in clock ticks since boot; none when no process has
// that id or its entry cannot be read. `processes` is the process table's
// folder (tests hand in a table of their own).
std::optional<std::string> process_start_time(std::int64_t pid, const std::filesystem::path& processes = "/proc");

// "<boot id>/<start time in clock ticks since boot>" of process `pid`; none
// when no process has that id or its entry cannot be read.
std::optional<std::string> process_start_mark(std::int64_t pid,
                                              const std::filesystem::path& processes = "/proc");

// Whether no process has the id at all (an entry that cannot be read is not
// taken as gone).
bool process_gone(std::int64_t pid, const std::filesystem::path& processes = "/proc");

enum class ProcessPresence {
  same,     // the id still names the process that had the mark
  gone,     // no process has the id, or a later one does, or it was another boot
  unknown,  // the process table could not tell
};
ProcessPresence process_presence(std::int64_t pid, std::string_view mark,
                                 const std::filesystem::path& processes = "/proc");

// A work row's claim: the claiming process's id and start mark. Rows claimed
// before marks were kept carry none.
struct ProcessClaim {
  std::optional<std::int64_t> pid;
  std::optional<std::string> mark;
};

// Whether a row claimed by `claim` was left behind by an owner that is gone.
// `live_owner` is the one process that may hold claims now (the runner that
// holds the lock), the only test left where the mark cannot settle it.
bool claim_is_orphaned(const ProcessClaim& claim, std::optional<std::int64_t> live_owner,
                       const std::filesystem::path& processes = "/proc");

}  // namespace elvast
