/*
 * Takes an update from download to installer start, with one update at a time. install_update
 * claims the busy flag, downloads, and hands the verified bytes to apply_update, which checks
 * readiness, closes the games room and starts the installer. A cancel counts only until
 * begin_update_install succeeds. Failures come back as sentences for the person.
 */
#include "updates/update_install.h"

#include <fmt/format.h>

namespace elvast {
namespace {

std::unexpected<std::string> cancelled(const UpdateManager& manager) {
  mark_update_cancelled(manager);
  return std::unexpected(std::string(kUpdateCancelledNotice));
}

// The saving phase: the games room is closed so a running game saves.
std::expected<void, std::string> leave_games_room(const UpdateManager& manager, const InstallServices& services) {
  set_update_saving(manager);
  // Without a room service there is nothing to close, and the update goes on.
  if (!services.leave_room) return {};
  auto left = services.leave_room(kRoomWait);
  if (left) return {};
  std::string sentence = fmt::format("Elvast was not updated: {} Check the room, then update again.", left.error());
  reset_update_with_error(manager, sentence);
  return std::unexpected(std::move(sentence));
}

std::expected<void, std::string> start_install(const UpdateManager& manager, const DownloadedUpdate& update,
                                               const InstallServices& services) {
  // Raised before the installer is called, so it is already set while that runs. It stays set on
  // success and is taken back only when the start fails.
  if (services.quitting) services.quitting->store(true);
  // A missing installer takes the same path as a failed start, with its own reason in the
  // sentence.
  auto started = services.install ? services.install(update)
                                  : std::unexpected(std::string("this build has no installer"));
  if (started) return {};
  if (services.quitting) services.quitting->store(false);
  std::string sentence = fmt::format("The installer could not be started: {}. Elvast was not changed.", started.error());
  reset_update_with_error(manager, sentence);
  return std::unexpected(std::move(sentence));
}

}  // namespace

std::expected<void, std::string> apply_update(const UpdateManager& manager, const DownloadedUpdate& update,
                                              const InstallServices& services, bool install) {
  // The cancel flag is read at exactly three points, and the readiness check
  // runs before and after the room step, whose wait may let work begin.
  if (auto ready = check_update_readiness(manager, services.readiness); !ready) return ready;
  if (update_cancel_requested(manager)) return cancelled(manager);
  if (auto left = leave_games_room(manager, services); !left) return left;
  if (update_cancel_requested(manager)) return cancelled(manager);
  set_update_confirming(manager);
  if (auto ready = check_update_readiness(manager, services.readiness); !ready) return ready;
  // This is the third reading of the cancel: false means that one was asked for, and after it this
  // function looks at the flag no more.
  if (!begin_update_install(manager)) return cancelled(manager);
  // A rehearsal has gone through each step so far, including closing the room, but leaves the
  // quitting flag and the installer alone.
  if (!install) {
    mark_update_rehearsed(manager);
    return {};
  }
  return start_install(manager, update, services);
}

std::expected<UpdateStatus, std::string> install_update(const UpdateManager& manager, std::atomic<bool>& update_busy,
                                                        const std::optional<std::string>& version,
                                                        const InstallServices& services, bool install_updates) {
  // The exchange tests and claims the flag in one step, so of two callers at once only one goes
  // on. The refused one leaves the flag as it is.
  if (update_busy.exchange(true)) return std::unexpected("An update is already in progress.");
  // The steps sit in a lambda so that each of its early returns still reaches the line that
  // releases the flag.
  auto outcome = [&]() -> std::expected<void, std::string> {
    auto update = download_update(manager, version);
    if (!update) return std::unexpected(update.error());
    set_update_confirming(manager);
    return apply_update(manager, *update, services, install_updates);
  }();
  update_busy.store(false);
  if (!outcome) return std::unexpected(outcome.error());
  return update_status_snapshot(manager);
}

}  // namespace elvast
