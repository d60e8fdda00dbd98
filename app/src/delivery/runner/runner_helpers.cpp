/*
 * Gives the job code its bookkeeping writes, release naming, check summaries and manifest reading.
 * Store failures go two ways: the functions that write events, phases, steps and activity drop
 * them, while capturing a candidate and choosing a name hand the error to the caller. Text taken
 * out of JSON goes through text_member_or, so a wrongly typed member becomes a fallback, not an
 * exception.
 */
#include "delivery/runner/runner_helpers.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/store/capture.h"
#include "corvana/store/contributions.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "platform/no_follow_read.h"

namespace elvast::delivery {
namespace {

constexpr std::uint64_t kManifestBytes = 65536;

// Leading slashes go in any case, trailing ones only on request. A text of nothing but slashes
// becomes empty, which read_release_manifest takes as "keep the default".
std::string strip(std::string text, bool trailing) {
  while (!text.empty() && text.front() == '/') text.erase(text.begin());
  while (trailing && !text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string text_member_or(const Json& value, const char* key, std::string fallback) {
  // The order of the tests matters: indexing a const object needs the key to exist, so contains
  // comes before value[key].
  if (value.is_object() && value.contains(key) && value[key].is_string()) return value[key].get<std::string>();
  return fallback;
}

// The requests are gone from the store after this call, so a caller must act on a true result at
// once: asking again will not report the same stop.
bool check_stop_request(DeliveryStore& store, std::string_view job_id) {
  auto requests = take_job_requests(store, job_id);
  if (!requests) return false;
  return std::any_of(requests->begin(), requests->end(), [](const JobRequest& request) { return request.kind == "stop"; });
}

void record_job_event(DeliveryStore& store, std::string_view job_id, std::string_view kind, const Json& data) {
  ignore_failure(append_job_event(store, job_id, kind, data),
                 "the job's progress is its row; an event that cannot be kept is only missing from the history");
}

void set_job_phase(DeliveryStore& store, std::string_view job_id, std::string_view phase, std::string_view message) {
  // The state is passed as kJobRunning without reading the row first, so call this only while the
  // job is being worked on.
  ignore_failure(update_job_progress(store, job_id, kJobRunning, phase, message, {},
                                     Json{{"stage", phase}, {"lastActivityAt", now_timestamp()}, {"waiting", nullptr}}),
                 "the next phase or the job's end writes the row again");
}

void set_job_step(DeliveryStore& store, std::string_view job_id, std::string_view text) {
  // One reading of the clock serves both times, so they are equal for a new step.
  // touch_job_activity later sends only lastActivityAt.
  const std::string now = now_timestamp();
  ignore_failure(
      set_job_activity(store, job_id, Json{{"lastStep", text}, {"lastStepAt", now}, {"lastActivityAt", now}}),
      "the step is shown beside the job; the next step writes it again");
}

void touch_job_activity(DeliveryStore& store, std::string_view job_id) {
  ignore_failure(set_job_activity(store, job_id, Json{{"lastActivityAt", now_timestamp()}}),
                 "the next activity writes the time again");
}

std::expected<std::string, ApiError> capture_release_candidate(corvana::CorvanaStore& store, std::string_view project_id,
                                                               std::string_view contribution_id) {
  const Json body{{"message", "Release verification candidate"}, {"actor", {{"kind", "agent"}, {"name", kAgentName}}}};
  auto captured = corvana::capture_contribution(store, project_id, contribution_id, body);
  // A result without a text tip gives an empty string, not an error.
  if (captured) return text_member_or(*captured, "tip", "");
  const ApiError& error = captured.error();
  // An unchanged folder is told from other conflicts by the words of the message as well as by
  // 409. If the store's wording changes, this case turns into the error below.
  if (error.status == 409 && error.message.find("Nothing changed") != std::string::npos) {
    const Json status = TRY(corvana::contribution_status(store, project_id, contribution_id));
    return text_member_or(status, "tip", "");
  }
  return std::unexpected(api_error(error.status, fmt::format("The folder could not be captured: {}", error.message)));
}

std::expected<std::string, ApiError> unique_release_name(corvana::CorvanaStore& store, const Job& job) {
  // The wanted name is looked up only when the job has one. TRY leaves the function on a store
  // error, so a failed lookup is not taken for a free name.
  if (job.name && !TRY(corvana::release_name_taken(store, job.project_id, *job.name))) return *job.name;
  const std::size_t count = TRY(corvana::count_releases(store, job.project_id));
  // With 3 releases and the name "Demo" taken, the first candidate is "Demo 4"; without a name it
  // is "Release 4". A number may already be in use, so each candidate is looked up.
  for (std::size_t k = count + 1; k <= count + 999; ++k) {
    const std::string candidate = job.name ? fmt::format("{} {}", *job.name, k) : fmt::format("Release {}", k);
    if (!TRY(corvana::release_name_taken(store, job.project_id, candidate))) return candidate;
  }
  return std::unexpected(api_error(409, "No free release name was found."));
}

std::optional<std::pair<std::string, std::string>> next_unblocked_queued_job(
    const std::vector<std::pair<std::string, std::string>>& queued, const std::vector<std::string>& busy) {
  // Queue order is kept, but a job of a busy project is passed over and does not hold back the
  // projects behind it.
  for (const auto& pair : queued) {
    if (std::find(busy.begin(), busy.end(), pair.second) == busy.end()) return pair;
  }
  return std::nullopt;
}

std::vector<std::string> failed_check_lines(const Json& checks) {
  std::vector<std::string> lines;
  // No lines can also mean that there was no array of checks, so an empty result alone does not
  // prove that everything passed.
  if (!checks.is_array()) return lines;
  for (const Json& check : checks) {
    // The comparison is with the JSON value true: the text "true" or the number 1 is a failure. An
    // entry that is no object becomes "- check: failed" through the fallbacks.
    const bool passed = check.is_object() && check.contains("passed") && check["passed"] == true;
    if (passed) continue;
    lines.push_back(fmt::format("- {}: {}", text_member_or(check, "name", "check"), text_member_or(check, "detail", "failed")));
  }
  return lines;
}

std::size_t count_passed_checks(const Json& checks) {
  if (!checks.is_array()) return 0;
  return static_cast<std::size_t>(std::count_if(checks.begin(), checks.end(), [](const Json& check) {
    // Keep this test the same as in failed_check_lines, so that passed checks and failed lines add
    // up to the size of the array.
    return check.is_object() && check.contains("passed") && check["passed"] == true;
  }));
}

ReleaseManifest read_release_manifest(const std::filesystem::path& folder) {
  ReleaseManifest manifest;
  // The agent writes this file: it is read without following a link and
  // within a bound, like every file an agent may have planted.
  auto read = read_without_following(folder / "elvast.json", kManifestBytes);
  if (!read || !read->regular || read->announced > kManifestBytes) return manifest;
  // With false as the last argument, bad text gives a discarded value instead of an exception, and
  // the object test below turns it into the defaults.
  const Json value = Json::parse(read->bytes, nullptr, false);
  if (!value.is_object()) return manifest;
  // Spaces are trimmed first, since they would hide the slashes: " /dist/ " becomes "/dist/" and
  // then "dist". The root and the entry are judged apart, so a refused root leaves a good entry
  // standing.
  const std::string root = strip(trim_unicode(text_member_or(value, "root", ".")), true);
  if (!root.empty() && root.find("..") == std::string::npos && root.find('\\') == std::string::npos) {
    manifest.root = root;
  }
  const std::string entry = strip(trim_unicode(text_member_or(value, "entry", "index.html")), false);
  if (!entry.empty() && entry.find("..") == std::string::npos) manifest.entry = entry;
  return manifest;
}

}  // namespace elvast::delivery
