#pragma once
// The one update status record that the shell and the main-site pages show,
// and its two written forms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace elvast {

enum class UpdatePhase {
  idle,         // no check has settled since start-up
  checking,     // a feed query is running
  up_to_date,   // the last query found nothing newer
  available,    // a release is offered; also where a cancelled, refused or rehearsed install rests
  downloading,  // the offered release is being downloaded
  confirming,   // downloaded; confirming that nothing stands in the install's way
  saving,       // putting things away before the install (the games room)
  installing,   // the install has begun: no cancel is accepted any more
  failed,       // the last check or download failed and no release is offered
};

// "idle", "checking", "up-to-date", "available", "downloading",
// "confirming", "saving", "installing", "failed".
std::string_view update_phase_text(UpdatePhase phase);
nlohmann::json update_phase_json(UpdatePhase phase);

// The phases in which an install is on its way: a check is refused and a
// cancel accepted (except while installing).
bool is_update_in_progress(UpdatePhase phase);

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::idle;
  std::string edition;   // "beta" or "stable", fixed at start-up
  bool configured = false;  // a feed address is configured
  bool fixture = false;     // ... and test mode supplies its certificate
  std::string current;      // the running version
  std::optional<std::string> version;  // of the offered release
  std::optional<std::string> notes;
  std::optional<std::string> date;     // decimal Unix seconds of its publication
  std::optional<std::string> error;    // the last failure, for the person
  std::optional<std::string> notice;   // an informative sentence (cancel, changed offer)
  bool cancelling = false;
  std::optional<std::uint64_t> received;  // bytes of the download so far
  std::optional<std::uint64_t> total;     // its expected size
  std::optional<std::uint64_t> checked_at;  // Unix seconds of the last feed answer recorded
  bool rehearsed = false;  // the last install replaced nothing (test mode)

  bool operator==(const UpdateStatus&) const = default;
};

// Compact JSON with all fifteen keys in their declared order (phase,
// edition, configured, fixture, current, version, notes, date, error, notice,
// cancelling, received, total, checkedAt, rehearsed); absent values are null.
std::string update_status_text(const UpdateStatus& status);
// The same keys and values as a JSON object value (keys in byte order).
nlohmann::json update_status_json(const UpdateStatus& status);

}  // namespace elvast
