#pragma once
// A trial start: the player runs a pack headless in a scratch folder, plays
// by itself, saves and must end on its own within the limit. It proves that
// a new pack starts before it becomes current, and checks the installed one.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "games/player/player_process.h"
#include "games/player/player_status.h"
#include "threads/clock.h"

namespace elvast {

inline constexpr std::chrono::seconds kTrialStartLimit{45};

// A pack file and the version it was signed as.
struct TrialPack {
  std::filesystem::path file;
  std::uint64_t version = 0;
};

// The player's status when the trial passed, else a lower-case reason
// without a full stop (for example "no answer within 45 seconds"). The
// folder is emptied first; what the trial leaves stays until the next one.
// The caller holds the player settings for reading throughout.
std::expected<Status, std::string> trial_start_pack(const PlayerSettings& settings, const TrialPack& pack,
                                                    const std::filesystem::path& folder,
                                                    std::chrono::milliseconds limit = kTrialStartLimit,
                                                    Clock& clock = system_clock());

}  // namespace elvast
