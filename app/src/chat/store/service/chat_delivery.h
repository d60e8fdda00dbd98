#pragma once
// What chat needs of delivery: its jobs and the background runner, and
// through it the repository store (projects and releases). Chat reads the
// delivery store while holding the Memory store's lock, never the other way
// round, so implementations must not take the Memory store's lock.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chat {

// One delivery job as chat reads it.
struct DeliveryJob {
  std::string id{};
  std::string project_id{};
  std::string kind{};
  std::optional<std::string> name{};
  std::vector<std::string> bases{};  // base release ids
  std::string state{};  // queued, running, waiting-input, blocked, interrupted, failed, canceled, released
  std::string message{};
  std::optional<std::string> release_id{};
  std::optional<Json> blocker{};
  std::optional<std::string> ended_at{};
  std::optional<std::string> model{};
  Json usage{};  // null when unreadable
  std::string updated_at{};
  std::string phase{};
  Json activity{};  // {stage, lastStep, lastStepAt, attempt, ...}; null when none
  Json pending{};   // the questions waiting for the person; null when none
};

struct RunnerLiveness {
  bool alive = false;  // heartbeat younger than 16 seconds
  std::optional<std::int64_t> pid;
};

class ChatDelivery {
 public:
  virtual ~ChatDelivery() = default;
  // Never fails: an unreadable runner row is no live runner.
  virtual RunnerLiveness runner_alive() = 0;
  // Starts this program with --runner when the heartbeat is stale.
  virtual std::expected<void, ApiError> start_background_runner() = 0;
  // 404 "That job is not on this computer." / "That job is not in this project."
  virtual std::expected<DeliveryJob, ApiError> get_project_job(std::string_view project_id,
                                                               std::string_view job_id) = 0;
  virtual Json job_json(const DeliveryJob& job, std::int64_t event_cursor) = 0;
  // {kind, data} of each event after `after_seq`, at most `limit` (1..1,000).
  virtual std::expected<std::vector<Json>, ApiError> job_events_after(std::string_view job_id, std::int64_t after_seq,
                                                                      std::int64_t limit) = 0;
  // Brings the project's notes up to date for the job as a side effect.
  virtual std::expected<Json, ApiError> job_context_json(std::string_view project_id, std::string_view job_id) = 0;
  // The newest jobs by updated_at.
  virtual std::expected<std::vector<DeliveryJob>, ApiError> recent_jobs(std::int64_t limit) = 0;
  virtual std::expected<Json, ApiError> read_project_detail(std::string_view project_id) = 0;
  virtual std::expected<Json, ApiError> read_release_json(std::string_view project_id,
                                                          std::string_view release_id) = 0;
  // The repository store's project list (objects), in its order.
  virtual std::expected<std::vector<Json>, ApiError> list_projects() = 0;
  // A project's release list answer ({releases: [...]}).
  virtual std::expected<Json, ApiError> list_releases(std::string_view project_id) = 0;

  // Returns once the job has events after `after_seq`, or when `wait` ends.
  virtual std::expected<void, ApiError> wait_for_job_events(std::string_view job_id, std::int64_t after_seq,
                                                            std::chrono::milliseconds wait) = 0;
  // Marks every running or waiting job interrupted: called only when no
  // runner is alive, so none of them is a live runner's own.
  virtual std::expected<void, ApiError> interrupt_orphaned_jobs() = 0;
  // The person's job actions; each answers the job's JSON.
  virtual std::expected<Json, ApiError> stop_job(std::string_view project_id, std::string_view job_id) = 0;
  virtual std::expected<Json, ApiError> answer_job(std::string_view project_id, std::string_view job_id,
                                                   const Json& body) = 0;
  virtual std::expected<Json, ApiError> resume_job(std::string_view project_id, std::string_view job_id) = 0;
  // Serves the release on its preview server: {launch, release, runtime}.
  virtual std::expected<Json, ApiError> open_release(std::string_view project_id, std::string_view release_id) = 0;
  // Creates the job under the reserved id unless it exists, and wakes the
  // runner; answers the job's JSON.
  virtual std::expected<Json, ApiError> create_job(std::string_view project_id, const Json& body,
                                                   std::string_view job_id) = 0;
  // The project's newest jobs, at most 200.
  virtual std::expected<std::vector<DeliveryJob>, ApiError> list_project_jobs(std::string_view project_id) = 0;
  // Why Claude Code may not work in the project folders; none when a grant lets it.
  virtual std::optional<std::string> project_grant_blocker() = 0;
  // The folder every project's work folders live in.
  virtual std::filesystem::path projects_work_folder() = 0;
  virtual std::expected<bool, ApiError> release_name_taken(std::string_view project_id, std::string_view name) = 0;
  // The repository store's project creation ({name, kind}); answers the project.
  virtual std::expected<Json, ApiError> create_project(const Json& body) = 0;
};

}  // namespace elvast::chat
