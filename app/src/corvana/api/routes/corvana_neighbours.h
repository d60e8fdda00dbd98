#pragma once
// What the Corvana API asks of the services around it, each as the least
// interface its routes need: the run store (work on this computer and on
// the computers and sandboxes the person connected), the delivery service
// (jobs and release previews) and the Memory application service (the data
// branches of released applications). Each is absent when its part of the
// program is not open; the routes then answer 503 with their own sentence.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <utility>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast::corvana {

class CorvanaStore;

class CorvanaRuns {
 public:
  virtual ~CorvanaRuns() = default;
  // Every execution target with its availability.
  virtual std::expected<Json, ApiError> list_run_targets() = 0;
  // The run with its live state and output tail; 404 for an unknown run.
  virtual std::expected<Json, ApiError> get_run(std::string_view run_id) = 0;
  // {runId, cursor, text, live}: the output after `after`, waiting up to
  // `wait_ms` (at most 20000) while the run goes on and has nothing new.
  virtual std::expected<Json, ApiError> wait_run_output(std::string_view run_id, std::uint64_t after,
                                                         std::uint64_t wait_ms) = 0;
  virtual std::expected<Json, ApiError> cancel_run(std::string_view run_id) = 0;
  // {runs, kinds}: of the 100 newest runs, those of this contribution.
  virtual std::expected<Json, ApiError> list_contribution_runs(std::string_view project_id,
                                                               std::string_view contribution_id) = 0;
  // The new run; the request's `folder` names the contribution.
  virtual std::expected<Json, ApiError> start_run(const Json& request) = 0;
};

class CorvanaDelivery {
 public:
  virtual ~CorvanaDelivery() = default;
  virtual Json environment_json() = 0;
  // Whether the background runner's heartbeat is fresh, and its process id.
  virtual std::pair<bool, std::optional<std::int64_t>> runner_alive() = 0;
  // Jobs in running or waiting-input whose runner is not the live one become interrupted.
  virtual std::expected<void, ApiError> interrupt_orphaned_jobs(bool alive, std::optional<std::int64_t> pid) = 0;
  // The project's jobs as job JSON without events, newest first, at most 200.
  virtual std::expected<Json, ApiError> list_project_jobs(std::string_view project_id) = 0;
  // The job JSON, with its events after `after` (at most `limit`) and the
  // next cursor when `events` is set; 404 "That job is not in this project.".
  struct EventsRequest {
    std::uint64_t after = 0;
    std::uint64_t limit = 200;
  };
  virtual std::expected<Json, ApiError> project_job(std::string_view project_id, std::string_view job_id,
                                                    std::optional<EventsRequest> events) = 0;
  // Returns when events after the cursor exist or the wait ends.
  virtual std::expected<void, ApiError> wait_for_job_events(std::string_view project_id, std::string_view job_id,
                                                            std::uint64_t after, std::uint64_t wait_ms) = 0;
  virtual std::expected<Json, ApiError> create_job(std::string_view project_id, const Json& body) = 0;
  virtual std::expected<Json, ApiError> resume_job(std::string_view project_id, std::string_view job_id) = 0;
  virtual std::expected<Json, ApiError> answer_job(std::string_view project_id, std::string_view job_id,
                                                   const Json& body) = 0;
  virtual std::expected<Json, ApiError> stop_job(std::string_view project_id, std::string_view job_id) = 0;
  // {release, runtime, launch} after starting (or reusing) the preview.
  virtual std::expected<Json, ApiError> open_release(std::string_view project_id, std::string_view release_id) = 0;
  // The preview of the release as the registry that open_release fills holds
  // it: {"state": "running", url, port, startedAt, dataBranchId} or {"state": "stopped"}.
  virtual Json release_runtime(std::string_view release_id) = 0;
  // Stops the release's preview when one runs (its port is free afterwards); {"state": "stopped"}.
  virtual Json stop_release(std::string_view release_id) = 0;
  // {name, projectId, releaseId, url} of the preview served at the
  // address's origin; none when no preview is.
  virtual std::optional<Json> release_served_at(std::string_view address) = 0;
};

// The data branches of released applications, answered as the branch
// documents the Memory application service serialises.
class CorvanaDataBranches {
 public:
  virtual ~CorvanaDataBranches() = default;
  virtual std::expected<Json, ApiError> read_branch(CorvanaStore& store, std::string_view project_id,
                                                    std::string_view branch_id) = 0;
  virtual std::expected<Json, ApiError> create_branch(CorvanaStore& store, std::string_view project_id,
                                                      const Json& body) = 0;
  virtual std::expected<Json, ApiError> write_branch(CorvanaStore& store, std::string_view project_id,
                                                     std::string_view branch_id, const Json& body) = 0;
  virtual std::expected<Json, ApiError> reconcile_branches(CorvanaStore& store, std::string_view project_id,
                                                           std::string_view branch_id, const Json& body) = 0;
};

}  // namespace elvast::corvana
