/*
 * Holds the update status and carries out every change to it. The named operations at the end of
 * the file each pass a small function to `change` or `change_if`, which runs it under the status
 * lock and hands a copy to the listener once the lock is free. Copies of a manager share one
 * State, so a change made through one handle is seen through the others. The phase, the known
 * version and the cancelling flag together decide where a failure lands and whether an install may
 * begin.
 */
#include "updates/update_manager.h"

#include <mutex>

#include "core/json.h"
#include "core/timestamp.h"
#include "threads/clock.h"

namespace elvast {

// The config, edition and updater are written only while the manager is constructed, which is why
// their getters read them without a lock.
struct UpdateManager::State {
  UpdateFeedConfig config;
  std::string edition;
  UpdaterSettings updater;

  // The status lock guards the status alone; the listener and the clocks
  // have their own, so a listener may read the status.
  mutable std::mutex status_mutex;
  UpdateStatus status;

  mutable std::mutex hooks_mutex;
  UpdateStatusListener listener;
  // Not owned: a clock given to set_clock must live as long as the manager may use it.
  Clock* clock = &system_clock();
  std::function<std::uint64_t()> unix_seconds;
};

namespace {

std::uint64_t system_unix_seconds() { return static_cast<std::uint64_t>(system_now_ms() / 1000); }

}  // namespace

UpdateManager::UpdateManager(UpdateFeedConfig config, std::string edition, std::string current,
                             UpdaterSettings updater)
    : state_(std::make_shared<State>()) {
  // The edition is copied here and the feed flags are read before the moves below empty their
  // sources.
  state_->status.edition = edition;
  state_->status.configured = config.feed.has_value();
  // A certificate without a feed does not count as a fixture.
  state_->status.fixture = config.feed.has_value() && config.fixture_certificate.has_value();
  state_->status.current = std::move(current);
  state_->config = std::move(config);
  state_->edition = std::move(edition);
  state_->updater = std::move(updater);
  state_->unix_seconds = system_unix_seconds;
}

const UpdateFeedConfig& UpdateManager::config() const { return state_->config; }
const std::string& UpdateManager::edition() const { return state_->edition; }
const UpdaterSettings& UpdateManager::updater() const { return state_->updater; }

void UpdateManager::set_listener(UpdateStatusListener listener) const {
  std::lock_guard lock(state_->hooks_mutex);
  state_->listener = std::move(listener);
}

void UpdateManager::set_clock(Clock& clock) const {
  std::lock_guard lock(state_->hooks_mutex);
  state_->clock = &clock;
}

Clock& UpdateManager::clock() const {
  std::lock_guard lock(state_->hooks_mutex);
  return *state_->clock;
}

void UpdateManager::set_unix_seconds(std::function<std::uint64_t()> now) const {
  std::lock_guard lock(state_->hooks_mutex);
  state_->unix_seconds = std::move(now);
}

std::uint64_t UpdateManager::unix_now() const {
  // The function is copied under the lock and called outside it, so a time source may itself use
  // the manager's hooks without locking up.
  std::function<std::uint64_t()> now;
  {
    std::lock_guard lock(state_->hooks_mutex);
    now = state_->unix_seconds;
  }
  return now();
}

UpdateStatus UpdateManager::snapshot() const {
  std::lock_guard lock(state_->status_mutex);
  return state_->status;
}

// Always answers true to `change_if`, so the listener always hears of it. The copy is taken inside
// the lock and thus equals the one the listener gets, even if another thread changes the status
// straight after. The function passed in must not call back into the status of the same manager:
// the mutex is not recursive.
UpdateStatus UpdateManager::change(const std::function<void(UpdateStatus&)>& change) const {
  UpdateStatus copy;
  change_if([&](UpdateStatus& status) {
    change(status);
    copy = status;
    return true;
  });
  return copy;
}

// The two locks are taken one after the other, never nested, and the listener runs with neither
// held, so it may read or even change the status.
bool UpdateManager::change_if(const std::function<bool(UpdateStatus&)>& change) const {
  UpdateStatus copy;
  {
    std::lock_guard lock(state_->status_mutex);
    // A refusal leaves before the copy, so the function must decide before it touches the status.
    if (!change(state_->status)) return false;
    copy = state_->status;
  }
  UpdateStatusListener listener;
  {
    std::lock_guard lock(state_->hooks_mutex);
    listener = state_->listener;
  }
  if (listener) listener(copy);
  return true;
}

UpdateManager create_update_manager(UpdateFeedConfig config, std::string edition, std::string current,
                                    UpdaterSettings updater) {
  return UpdateManager(std::move(config), std::move(edition), std::move(current), std::move(updater));
}

UpdateStatus update_status_snapshot(const UpdateManager& manager) { return manager.snapshot(); }

bool update_cancel_requested(const UpdateManager& manager) { return manager.snapshot().cancelling; }

Json update_feed_info(const UpdateFeedConfig& config) {
  if (!config.feed) return Json{{"configured", false}};
  return Json{{"configured", true}, {"fixture", config.fixture_certificate.has_value()}};
}

namespace {

// The phase after a failure: an offer stands as long as its version is known.
UpdatePhase phase_after_failure(const UpdateStatus& status) {
  return status.version ? UpdatePhase::available : UpdatePhase::failed;
}

// Once the version is gone, a later failure ends in failed instead of available, because
// phase_after_failure looks at nothing else.
void forget_release(UpdateStatus& s) {
  s.version.reset();
  s.notes.reset();
  s.date.reset();
}

void forget_progress(UpdateStatus& s) {
  s.received.reset();
  s.total.reset();
}

// Shared by the cancel and the start of the install, so both agree on when the flow can still be
// stopped.
bool is_cancellable(UpdatePhase phase) {
  return phase == UpdatePhase::downloading || phase == UpdatePhase::confirming || phase == UpdatePhase::saving;
}

}  // namespace

UpdateStatus set_update_checking(const UpdateManager& manager) {
  // Only the phase moves; an earlier offer or error stays readable during the check.
  return manager.change([](UpdateStatus& s) { s.phase = UpdatePhase::checking; });
}

UpdateStatus offer_checked_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes,
                                   std::optional<std::string> date) {
  // Read before the change because the time source is replaceable code and should not run under
  // the status lock.
  const auto now = manager.unix_now();
  return manager.change([&](UpdateStatus& s) {
    s.phase = UpdatePhase::available;
    s.version = std::move(version);
    s.notes = std::move(notes);
    s.date = std::move(date);
    s.error.reset();
    s.notice.reset();
    forget_progress(s);
    s.rehearsed = false;
    s.checked_at = now;
  });
}

UpdateStatus mark_update_up_to_date(const UpdateManager& manager) {
  const auto now = manager.unix_now();
  return manager.change([&](UpdateStatus& s) {
    s.phase = UpdatePhase::up_to_date;
    forget_release(s);
    s.error.reset();
    s.notice.reset();
    s.rehearsed = false;
    s.checked_at = now;
  });
}

// Leaves the version, notes and date alone. With 0.4.2 on offer the phase returns to available
// with the error beside it; with no version known it becomes failed.
UpdateStatus fail_update_check(const UpdateManager& manager, std::string sentence) {
  const auto now = manager.unix_now();
  return manager.change([&](UpdateStatus& s) {
    s.phase = phase_after_failure(s);
    s.error = std::move(sentence);
    s.checked_at = now;
  });
}

// Drops a leftover cancel, which would otherwise stop the new attempt. The release fields stay, so
// a failed download can fall back to the offer; the total is unknown until it is learnt.
UpdateStatus begin_update_download(const UpdateManager& manager) {
  return manager.change([](UpdateStatus& s) {
    s.phase = UpdatePhase::downloading;
    s.cancelling = false;
    s.error.reset();
    s.notice.reset();
    s.received = 0;
    s.total.reset();
    s.rehearsed = false;
  });
}

UpdateStatus set_update_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes) {
  return manager.change([&](UpdateStatus& s) {
    s.version = std::move(version);
    s.notes = std::move(notes);
  });
}

// Both figures get the same size, so the progress reads as complete.
UpdateStatus set_update_downloaded(const UpdateManager& manager, std::uint64_t size) {
  return manager.change([&](UpdateStatus& s) {
    s.received = size;
    s.total = size;
  });
}

// Unlike mark_update_up_to_date, this clears the progress but leaves the error, notice and
// rehearsed flag as they were.
UpdateStatus mark_update_current(const UpdateManager& manager) {
  const auto now = manager.unix_now();
  return manager.change([&](UpdateStatus& s) {
    s.phase = UpdatePhase::up_to_date;
    forget_release(s);
    forget_progress(s);
    s.checked_at = now;
  });
}

UpdateStatus offer_newer_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes,
                                 std::optional<std::string> date, std::string notice) {
  const auto now = manager.unix_now();
  return manager.change([&](UpdateStatus& s) {
    s.phase = UpdatePhase::available;
    s.version = std::move(version);
    s.notes = std::move(notes);
    s.date = std::move(date);
    s.notice = std::move(notice);
    forget_progress(s);
    s.checked_at = now;
  });
}

// Does not touch `checked_at`, which the check and offer operations write.
UpdateStatus fail_update_download(const UpdateManager& manager, std::string sentence) {
  return manager.change([&](UpdateStatus& s) {
    s.phase = phase_after_failure(s);
    s.error = std::move(sentence);
    forget_progress(s);
  });
}

UpdateStatus set_update_confirming(const UpdateManager& manager) {
  return manager.change([](UpdateStatus& s) { s.phase = UpdatePhase::confirming; });
}

UpdateStatus set_update_saving(const UpdateManager& manager) {
  return manager.change([](UpdateStatus& s) { s.phase = UpdatePhase::saving; });
}

// The test and the flag are one step under the lock, as in begin_update_install, so the two cannot
// both succeed for one attempt: whichever comes first makes the other answer false.
bool request_update_cancel(const UpdateManager& manager) {
  return manager.change_if([](UpdateStatus& s) {
    if (!is_cancellable(s.phase)) return false;
    s.cancelling = true;
    return true;
  });
}

bool begin_update_install(const UpdateManager& manager) {
  return manager.change_if([](UpdateStatus& s) {
    if (s.cancelling || !is_cancellable(s.phase)) return false;
    s.phase = UpdatePhase::installing;
    return true;
  });
}

// A cancel is told as a notice, not an error, and the release fields are kept so the offer can be
// taken up again.
UpdateStatus mark_update_cancelled(const UpdateManager& manager) {
  return manager.change([](UpdateStatus& s) {
    s.phase = UpdatePhase::available;
    s.cancelling = false;
    s.error.reset();
    s.notice = std::string(kUpdateCancelledNotice);
    forget_progress(s);
  });
}

// Goes to available whatever the version, where fail_update_download would choose failed if none
// is known. It also drops a pending cancel, since the attempt is over.
UpdateStatus reset_update_with_error(const UpdateManager& manager, std::string sentence) {
  return manager.change([&](UpdateStatus& s) {
    s.phase = UpdatePhase::available;
    s.cancelling = false;
    s.error = std::move(sentence);
    s.notice.reset();
    forget_progress(s);
  });
}

// A cancel that came too late to stop the rehearsal is dropped here, and the progress figures are
// left standing.
UpdateStatus mark_update_rehearsed(const UpdateManager& manager) {
  return manager.change([](UpdateStatus& s) {
    s.phase = UpdatePhase::available;
    s.cancelling = false;
    s.error.reset();
    s.notice.reset();
    s.rehearsed = true;
  });
}

}  // namespace elvast
