#pragma once
// Starting the player: its exact command line, an environment cleared down
// to an allow-list, the null device for its standard streams, and a bounded
// process group that ends with this program however it ends (the Linux form
// of a kill-on-close job). The player talks back only through files.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/job_process.h"
#include "platform/prepared_command.h"
#include "platform/user_folders.h"
#include "threads/clock.h"

namespace elvast {

// What the player is started with; replaced only as a whole.
struct PlayerSettings {
  std::filesystem::path path;           // the player program
  std::optional<std::uint32_t> max_fps;  // test mode only
};

// Where the player's window goes: owned by the main window (0 when the
// shell has no native handle to give), at a screen position, of a size.
struct PlayerPlacement {
  std::int64_t window = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct PlayerLaunch {
  std::optional<PlayerPlacement> placement;
  std::optional<float> autoplay;  // the player plays by itself and then ends
  std::filesystem::path pack;
  std::filesystem::path status;
  std::filesystem::path save;     // the save folder; also the working folder's child
  std::optional<std::filesystem::path> screenshot;
  std::optional<std::filesystem::path> log;
  bool headless = false;
};

// The command the player is started with; the environment comes from the
// lookup (the program's own by default) through the allow-list only.
PreparedCommand player_command(const PlayerSettings& settings, const PlayerLaunch& launch,
                               const EnvironmentLookup& environment = process_environment_variable);

// Starts the player in its bounded group, or gives the system's reason.
std::expected<JobProcess, std::string> spawn_player(const PlayerSettings& settings, const PlayerLaunch& launch);

// The exit code once the player ends within the limit (tested every 50 ms,
// always before the clock is looked at); none when it had to be stopped.
std::optional<std::uint32_t> wait_for_player_exit(JobProcess& player, std::chrono::milliseconds limit,
                                                  Clock& clock = system_clock());

// "exit code: 3", or "exit code: 0xc0000005" for codes with the high bit set.
std::string exit_text(std::uint32_t code);

// A code as the operating system reports it, as the unsigned 32 bits it is.
std::uint32_t exit_code_bits(int code);

}  // namespace elvast
