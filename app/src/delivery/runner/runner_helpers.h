#pragma once
// The small operations the job driver and the runner loop share: noticing a
// stop outside the turn loop, writing the job's phase and events without
// failing the job, capturing the folder for a release candidate, finding a
// free release name, and the texts made of a verification's checks.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/store/delivery_store.h"

namespace elvast::corvana {
class CorvanaStore;
}

namespace elvast::delivery {

inline constexpr std::string_view kAgentName = "Claude Code";

// A string member of a JSON object, or `fallback` when it is absent or not text.
std::string text_member_or(const Json& value, const char* key, std::string fallback = "");

// Takes every request of the job; true when one of them is a stop. The
// others are consumed: nobody serves them while the driver packages,
// verifies or registers. A store failure counts as no request.
bool check_stop_request(DeliveryStore& store, std::string_view job_id);
// Appends the event, dropping a store failure: the job goes on, its record lags.
void record_job_event(DeliveryStore& store, std::string_view job_id, std::string_view kind, const Json& data);
// The job running in the phase with the message, its pending requests
// cleared and a waiting notice removed; a store failure is dropped.
void set_job_phase(DeliveryStore& store, std::string_view job_id, std::string_view phase, std::string_view message);
// The activity's last step (and activity time); a store failure is dropped.
void set_job_step(DeliveryStore& store, std::string_view job_id, std::string_view text);
void touch_job_activity(DeliveryStore& store, std::string_view job_id);

// Captures the contribution's folder as "Release verification candidate" by
// the agent and gives the tip; an unchanged folder gives its current tip.
std::expected<std::string, ApiError> capture_release_candidate(corvana::CorvanaStore& store, std::string_view project_id,
                                                               std::string_view contribution_id);
// The job's name when no release of the project has it (ASCII case
// ignored), else "<name> <n>" or "Release <n>" from the release count plus
// one; 409 "No free release name was found." after 999 candidates.
std::expected<std::string, ApiError> unique_release_name(corvana::CorvanaStore& store, const Job& job);

// The first (job id, project id) whose project is not busy.
std::optional<std::pair<std::string, std::string>> next_unblocked_queued_job(
    const std::vector<std::pair<std::string, std::string>>& queued, const std::vector<std::string>& busy);

// "- <name>: <detail>" for each check whose `passed` is not true.
std::vector<std::string> failed_check_lines(const Json& checks);
// How many checks have `passed` exactly true.
std::size_t count_passed_checks(const Json& checks);

// `root` and `entry` of elvast.json in the folder, with their defaults "."
// and "index.html" for anything missing, unreadable or unsafe.
struct ReleaseManifest {
  std::string root = ".";
  std::string entry = "index.html";
  bool operator==(const ReleaseManifest&) const = default;
};
ReleaseManifest read_release_manifest(const std::filesystem::path& folder);

}  // namespace elvast::delivery
