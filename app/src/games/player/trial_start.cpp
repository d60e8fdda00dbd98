/*
 * Runs the player once on a pack in an emptied folder, waits for it to end, and judges its exit
 * code and last status. The checks go from the most basic failure to the most specific, and the
 * first that applies gives the reason.
 */
#include "games/player/trial_start.h"

#include <system_error>

#include <fmt/format.h>

namespace elvast {

std::expected<Status, std::string> trial_start_pack(const PlayerSettings& settings, const TrialPack& pack,
                                                    const std::filesystem::path& folder, std::chrono::milliseconds limit,
                                                    Clock& clock) {
  std::error_code error;
  // A status or save left by an earlier trial could otherwise be taken for this one's.
  std::filesystem::remove_all(folder, error);
  std::filesystem::create_directories(folder / "save", error);
  if (error) return std::unexpected(error.message());
  PlayerLaunch launch;
  launch.autoplay = 0.5f;
  launch.pack = pack.file;
  launch.status = folder / "status.json";
  launch.save = folder / "save";
  launch.log = folder / "player.log";
  launch.headless = true;
  auto player = spawn_player(settings, launch);
  if (!player) return std::unexpected(fmt::format("the player could not start ({})", player.error()));

  const auto code = wait_for_player_exit(*player, limit, clock);
  if (!code) {
    // The cast cuts off fractions: a limit of 1500 ms is reported as 1 seconds.
    return std::unexpected(
        fmt::format("no answer within {} seconds", std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  // Read only after the player has ended, so the file can no longer change underneath.
  const auto status = read_player_status(launch.status);
  if (!status) return std::unexpected(fmt::format("it exited ({}) without reporting ready", exit_text(*code)));
  if (*code != 0) return std::unexpected(fmt::format("it exited with {}", exit_text(*code)));
  if (status->contract != 1 || status->state != "exited") return std::unexpected("it did not finish its start check");
  // A status that says nothing about saving passes this check.
  if (status->saved == false) {
    return std::unexpected(fmt::format("it could not write its save ({})", status->save_error.value_or("unknown error")));
  }
  if (status->pack.version != pack.version) {
    return std::unexpected(
        fmt::format("it reports version {} but was signed as version {}", status->pack.version, pack.version));
  }
  return *status;
}

}  // namespace elvast
