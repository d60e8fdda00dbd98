#pragma once
// Installing a downloaded update: confirm that nothing stands in the way,
// leave the games room, confirm again, then hand the release to the
// updater's install step, which ends the program, or, in test mode, rehearse
// the install without replacing anything. A cancel is honoured until the
// install begins.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "updates/update_download.h"
#include "updates/update_manager.h"
#include "updates/update_readiness.h"

namespace elvast {

// How long the saving phase waits for the games room to close.
inline constexpr std::chrono::seconds kRoomWait{15};

struct InstallServices {
  ReadinessProbes readiness;
  // Closes the games room and waits up to `wait` for the game to stop and
  // save; a sentence when it could not. Empty in a build without a room.
  std::function<std::expected<void, std::string>(std::chrono::seconds wait)> leave_room;
  // The updater's install step: puts the release in place and ends the
  // program. Returns only when it could not (or, having set the end in
  // motion, with success).
  std::function<std::expected<void, std::string>(const DownloadedUpdate&)> install;
  // Set while the program is ending itself.
  std::atomic<bool>* quitting = nullptr;
};

// The flow that follows a download (the phase is confirming): success after
// a rehearsal (`install` false) or a started install, else the sentence,
// which the status already tells.
std::expected<void, std::string> apply_update(const UpdateManager& manager, const DownloadedUpdate& update,
                                              const InstallServices& services, bool install);

// The `app_update_install` command: one install at a time (`update_busy`);
// downloads what the feed offers (the version the person was shown, when
// given) and applies it. Answers the status after a rehearsal, or the
// sentence of the failure.
std::expected<UpdateStatus, std::string> install_update(const UpdateManager& manager, std::atomic<bool>& update_busy,
                                                        const std::optional<std::string>& version,
                                                        const InstallServices& services, bool install_updates);

}  // namespace elvast
