/*
 * Starts the player on the current pack, either for a play or as a check run. launch_play gathers
 * the room lock, save folder and pack before it spawns anything, then moves the lock into the
 * LaunchedPlayer. check_current_pack leaves the room alone and runs a trial start instead.
 */
#include "games/lib/play_launch.h"

#include <shared_mutex>
#include <system_error>

#include <fmt/format.h>

#include "games/player/trial_start.h"

namespace elvast {

std::expected<LaunchedPlayer, std::string> launch_play(const Games& games, const PlayRequest& request) {
  auto room_lock = lock_room(games.save_folders);
  if (!room_lock) return std::unexpected(room_lock.error());
  auto save = account_save_folder(games.save_folders, request.account);
  if (!save) return std::unexpected(save.error());
  auto current = current_pack(games.store);
  if (!current) return std::unexpected(rejection_text(current.error()) + " Return to the previous version to keep playing.");
  // The lookup has two layers: an error means the pack was refused, while success with an empty
  // value means none is installed.
  if (!*current) return std::unexpected("No pack is installed yet.");
  std::error_code error;
  std::filesystem::create_directories(*save, error);
  if (error) return std::unexpected(error.message());
  const std::filesystem::path status = games.save_folders.run / "status.json";
  std::error_code ignored;
  // A status file from an earlier play could be taken for this player's. A missing file is not an
  // error for remove.
  std::filesystem::remove(status, ignored);

  PlayerLaunch launch;
  launch.placement = request.placement;
  launch.autoplay = request.autoplay;
  launch.pack = (*current)->file;
  launch.status = status;
  launch.save = *save;
  launch.screenshot = request.screenshot;
  launch.log = games.save_folders.run / "player.log";
  std::expected<JobProcess, std::string> process = [&] {
    // Held only while the player is spawned, not for the length of the play.
    std::shared_lock settings(games.player_lock);
    return spawn_player(games.player, launch);
  }();
  if (!process) return std::unexpected(fmt::format("The player could not start ({}).", process.error()));
  // Moving the lock out keeps the room taken after this function returns. On the earlier returns
  // the local lock is destroyed and the room is free again.
  return LaunchedPlayer{std::move(*process), status, request.account, *save, (*current)->manifest.version,
                        std::move(*room_lock)};
}

std::expected<Json, std::string> check_current_pack(const Games& games) {
  auto current = current_pack(games.store);
  if (!current) return std::unexpected(rejection_text(current.error()));
  if (!*current) return std::unexpected("No pack is installed yet.");
  // Unlike in launch_play, this lock lasts for the whole trial, up to the trial limit.
  std::shared_lock settings(games.player_lock);
  auto status = trial_start_pack(games.player, TrialPack{(*current)->file, (*current)->manifest.version},
                                 games.trial_folder(), games.timing.trial_limit, *games.timing.clock);
  if (!status) return std::unexpected(status.error());
  return player_status_json(*status);
}

}  // namespace elvast
