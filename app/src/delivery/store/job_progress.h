#pragma once
// The writes of a job's row over its life: the insert, the runner's progress
// reports and the ends. Each change the person should see is followed by an
// event, appended after the row's lock is released.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/store/delivery_store.h"

namespace elvast::delivery {

inline constexpr std::string_view kWaitingForRunner = "Waiting for the runner.";
inline constexpr std::string_view kOrphanedJobMessage =
    "Elvast's runner ended while this job was going; the folder keeps what was done and the agent's session "
    "can continue. Resume the job to go on.";
inline constexpr std::string_view kJobWithoutThreadMessage =
    "This job stopped before its end could be written; the folder keeps what was done and the agent's session can "
    "continue. Resume the job to go on.";

struct JobInsert {
  std::string project_id;
  std::string kind;
  std::string prompt;
  std::optional<std::string> name;
  std::vector<std::string> bases;
  Json policy;  // null when the grant check gave no access
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> claude_exe;
  std::optional<Json> blocker;  // its text `message` becomes the job's message
};

// Inserts the job under the id unless the id is taken, and answers the job's
// view. An id already holding the same request (project, kind, prompt, name,
// bases) answers that job; one holding another request answers 409.
std::expected<Json, ApiError> insert_job(DeliveryStore& store, const JobInsert& insert, std::string_view job_id);
std::expected<Json, ApiError> insert_new_job(DeliveryStore& store, const JobInsert& insert);

std::expected<void, ApiError> set_job_session(DeliveryStore& store, std::string_view job_id,
                                              std::string_view session_id, std::string_view model,
                                              std::string_view permission_mode);
// State, phase, message, pending (an empty list stores NULL) and an activity
// patch in one transaction, then a "phase" event.
std::expected<void, ApiError> update_job_progress(DeliveryStore& store, std::string_view job_id,
                                                  std::string_view state, std::string_view phase,
                                                  std::string_view message, const std::vector<Json>& pending,
                                                  const Json& activity_patch);
// Merges the patch into `activity`: a null member removes its key, any other
// value replaces it whole.
std::expected<void, ApiError> set_job_activity(DeliveryStore& store, std::string_view job_id, const Json& patch);
std::expected<void, ApiError> set_job_usage(DeliveryStore& store, std::string_view job_id, const Json& usage);
// Ends the job in `state` (its phase the same word), closing the attempt's
// active time, then an "ended" event.
std::expected<void, ApiError> end_job(DeliveryStore& store, std::string_view job_id, std::string_view state,
                                      std::string_view message, const std::optional<Json>& blocker);
std::expected<void, ApiError> mark_job_released(DeliveryStore& store, std::string_view job_id,
                                                std::string_view release_id, std::string_view release_name);
// Ends `interrupted` every running or waiting job that no runner, or a runner
// other than `runner_pid`, holds (every one of them without a pid).
std::expected<std::int64_t, ApiError> interrupt_orphaned_jobs(DeliveryStore& store,
                                                              std::optional<std::int64_t> runner_pid);
// Ends `interrupted` every running or waiting job that `runner_pid` holds but
// none of its threads works on (`going`): a thread that ended without writing
// its job's end, or whose end could not be written.
std::expected<std::int64_t, ApiError> interrupt_jobs_without_thread(DeliveryStore& store, std::int64_t runner_pid,
                                                                    const std::vector<std::string>& going);

// The activity after the patch (both normalised to objects); exposed for tests.
Json merge_activity(Json activity, const Json& patch);
// The activity with the attempt's active time closed at `end_time`.
Json close_activity(Json activity, std::string_view end_time);

}  // namespace elvast::delivery
