#pragma once
// The update service of the windowed process: which feed it asks, which
// edition it is, and the status record behind one lock. Every change of the
// status goes through the operations below; each takes the lock, applies its
// change, copies the whole status, releases the lock and hands the copy to
// the listener (which sends it to the pages as "app-update").
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/url.h"
#include "updates/update_status.h"

namespace elvast {

class Clock;

struct UpdateFeedConfig {
  std::optional<Url> feed;  // the feed document's address; none: updates are not configured
  std::optional<std::string> fixture_certificate;  // PEM; test mode only
};

// What every query and download verifies with: the built-in configuration's
// minisign public key (the base64 text of the whole key file), or the one a
// test fixture names, and whether signatures must name the version.
struct UpdaterSettings {
  std::string public_key;
  bool signed_version_required = true;
};

// Sees every change of the status, after the lock is released, with the
// copy taken inside it.
using UpdateStatusListener = std::function<void(const UpdateStatus&)>;

// A handle: copies share one manager.
class UpdateManager {
 public:
  UpdateManager(UpdateFeedConfig config, std::string edition, std::string current, UpdaterSettings updater);

  const UpdateFeedConfig& config() const;
  const std::string& edition() const;
  const UpdaterSettings& updater() const;

  // Where changes go from now on; before a listener is set they go nowhere.
  void set_listener(UpdateStatusListener listener) const;
  // The time source of the download's progress reports (the system's by default).
  void set_clock(Clock& clock) const;
  Clock& clock() const;
  // The wall clock of `checkedAt` in Unix seconds (the system's by default).
  void set_unix_seconds(std::function<std::uint64_t()> now) const;

  UpdateStatus snapshot() const;
  // The change frame: applies `change` under the lock and sends the copy.
  UpdateStatus change(const std::function<void(UpdateStatus&)>& change) const;
  // Like `change`, but a `change` that answers false has changed nothing
  // and nothing is sent.
  bool change_if(const std::function<bool(UpdateStatus&)>& change) const;
  std::uint64_t unix_now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A new manager: phase idle, `configured` exactly when a feed is present,
// `fixture` when the fixture's certificate comes with it.
UpdateManager create_update_manager(UpdateFeedConfig config, std::string edition, std::string current,
                                    UpdaterSettings updater);

UpdateStatus update_status_snapshot(const UpdateManager& manager);
bool update_cancel_requested(const UpdateManager& manager);
// {"configured": false}, or {"configured": true, "fixture": <certificate present>}.
nlohmann::json update_feed_info(const UpdateFeedConfig& config);

// The operations of the status; see each for what it sets. The setters give
// back the copy they sent.
UpdateStatus set_update_checking(const UpdateManager& manager);
UpdateStatus offer_checked_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes,
                                   std::optional<std::string> date);
UpdateStatus mark_update_up_to_date(const UpdateManager& manager);
UpdateStatus fail_update_check(const UpdateManager& manager, std::string sentence);
UpdateStatus begin_update_download(const UpdateManager& manager);
UpdateStatus set_update_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes);
UpdateStatus set_update_downloaded(const UpdateManager& manager, std::uint64_t size);
UpdateStatus mark_update_current(const UpdateManager& manager);
UpdateStatus offer_newer_release(const UpdateManager& manager, std::string version, std::optional<std::string> notes,
                                 std::optional<std::string> date, std::string notice);
UpdateStatus fail_update_download(const UpdateManager& manager, std::string sentence);
UpdateStatus set_update_confirming(const UpdateManager& manager);
UpdateStatus set_update_saving(const UpdateManager& manager);
// Only while downloading, confirming or saving: sets `cancelling`.
bool request_update_cancel(const UpdateManager& manager);
// Only when not cancelling and while downloading, confirming or saving:
// moves to installing.
bool begin_update_install(const UpdateManager& manager);
UpdateStatus mark_update_cancelled(const UpdateManager& manager);
UpdateStatus reset_update_with_error(const UpdateManager& manager, std::string sentence);
UpdateStatus mark_update_rehearsed(const UpdateManager& manager);

inline constexpr std::string_view kUpdateCancelledNotice =
    "Update cancelled. Nothing was changed; Elvast keeps running as it is.";

}  // namespace elvast
