#pragma once
// Starting the player for a play in the room, and the check run of the
// installed pack.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "games/lib/games_library.h"
#include "platform/job_process.h"
#include "platform/lock_file.h"

namespace elvast {

struct PlayRequest {
  std::optional<PlayerPlacement> placement;
  std::optional<float> autoplay;
  std::string account;
  std::optional<std::filesystem::path> screenshot;
};

// A started player. It holds the room lock for the whole play: dropping the
// record ends the process if it still runs and frees the room.
struct LaunchedPlayer {
  JobProcess process;
  std::filesystem::path status;  // the run folder's status.json
  std::string account;
  std::filesystem::path save;  // the account's save folder
  std::uint64_t version = 0;   // of the pack that was started
  LockFile room_lock;
};

// Takes the room lock, finds the account's save folder (adopting the shared
// save when due) and the current pack, clears the old status and starts the
// player. Every failure after the room lock releases it again.
std::expected<LaunchedPlayer, std::string> launch_play(const Games& games, const PlayRequest& request);

// A dry start of the current pack in the trial folder: its status as JSON, or
// why it did not pass. Takes neither the room lock nor the store lock.
std::expected<Json, std::string> check_current_pack(const Games& games);

}  // namespace elvast
