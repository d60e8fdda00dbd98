/*
 * Turns a stored job into the JSON view and reads a project's job list. job_json takes the job's
 * own fields from the Job it is given and goes to the store only for the runner's presence and, on
 * request, the events, so these can be newer than the row. list_project_jobs returns Job values,
 * which job_json can take one at a time, each with its own presence lookup.
 */
#include "delivery/store/job_view.h"

#include <algorithm>

#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "delivery/store/job_events.h"
#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json();
}

// Copies five fixed keys, null where the policy lacks them, so other policy keys stay out of the
// view. `allowed` becomes a count: a list of three gives 3, anything but a list gives 0.
Json scope_json(const Json& policy) {
  Json scope = Json::object();
  const bool object = policy.is_object();
  for (const char* key : {"allowedTools", "folders", "programs", "shell", "web"}) {
    scope[key] = object && policy.contains(key) ? policy[key] : Json();
  }
  const bool allowed_list = object && policy.contains("allowed") && policy["allowed"].is_array();
  scope["allowed"] = allowed_list ? policy["allowed"].size() : 0;
  return scope;
}

Json session_json(const Job& job) {
  return Json{{"effort", or_null(job.effort)},
              {"id", or_null(job.session_id)},
              {"model", or_null(job.model)},
              {"permissionMode", or_null(job.permission_mode)}};
}

}  // namespace

std::vector<Json> pending_list(const std::optional<Json>& pending) {
  if (!pending) return {};
  if (pending->is_array()) return pending->get<std::vector<Json>>();
  return {*pending};
}

Json job_json(DeliveryStore& store, const Job& job, std::optional<EventsRequest> events) {
  const std::vector<Json> pendings = pending_list(job.pending);
  Json view = Json::object();
  view["active"] = is_active_job_state(job.state);
  view["activity"] = job.activity;
  view["attempts"] = job.attempts;
  view["baseReleaseIds"] = job.bases;
  view["blocker"] = job.blocker.value_or(Json());
  view["contributionId"] = or_null(job.contribution_id);
  view["createdAt"] = job.created_at;
  view["endedAt"] = or_null(job.ended_at);
  view["id"] = job.id;
  view["kind"] = job.kind;
  view["message"] = job.message;
  view["name"] = or_null(job.name);
  // The front of the same list, so `pending` equals the first of `pendings`, or null when there is
  // none.
  view["pending"] = pendings.empty() ? Json() : pendings.front();
  view["pendings"] = Json(pendings);
  view["phase"] = job.phase;
  view["projectId"] = job.project_id;
  view["prompt"] = job.prompt;
  view["releaseId"] = or_null(job.release_id);
  view["runnerAlive"] = runner_alive(store).has_value();
  view["scope"] = job.policy.is_null() ? Json() : scope_json(job.policy);
  view["session"] = session_json(job);
  view["startedAt"] = or_null(job.started_at);
  view["state"] = job.state;
  view["updatedAt"] = job.updated_at;
  view["usage"] = job.usage;
  if (events) {
    // Raises a negative limit to 0 before the cast, since -1 as an unsigned number would ask for a
    // huge count.
    const auto limit = static_cast<std::uint64_t>(std::max<std::int64_t>(events->limit, 0));
    auto read = job_events_after(store, job.id, events->after, limit);
    view["events"] = read ? Json(read->events) : Json::array();
    view["cursor"] = read ? read->cursor : 0;
  }
  return view;
}

// The limit is written out in the SQL, apart from kProjectJobListLimit, so the two have to change
// together.
std::expected<std::vector<Job>, ApiError> list_project_jobs(DeliveryStore& store, std::string_view project_id) {
  DbLock held = store.lock();
  return or_database_failure(query_rows(held.connection(),
                                        "SELECT * FROM jobs WHERE project_id=?1 ORDER BY created_at DESC LIMIT 200",
                                        read_job_row, project_id));
}

}  // namespace elvast::delivery
