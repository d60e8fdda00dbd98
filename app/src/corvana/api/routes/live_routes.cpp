/*
 * Turns query parameters into calls on the delivery or run store and wraps the results as JSON.
 * The two job routes mark jobs whose runner is gone before the read that builds the answer, so the
 * caller sees their settled state. A failing step ends the request with its own error through TRY.
 */
#include "corvana/api/routes/live_routes.h"

#include <algorithm>

#include "core/request_input.h"
#include "core/try.h"
#include "corvana/api/requests/corvana_requests.h"

namespace elvast::corvana {
namespace {

// A whole number from one query parameter; absent means 0.
std::expected<std::uint64_t, ApiError> query_count(const Url& url, std::string_view key) {
  const auto text = TRY(single_query_param(url, key));
  if (!text) return 0;
  return parse_query_count(*text, key);
}

bool is_going(const Json& job) {
  const auto state = job.value("state", std::string());
  return state == "queued" || state == "running" || state == "waiting-input";
}

// A queued job is left out because no runner has taken it yet, so a dead runner does not orphan
// it.
bool is_held_by_runner(const Json& job) {
  const auto state = job.value("state", std::string());
  return state == "running" || state == "waiting-input";
}

}  // namespace

ApiError runs_unavailable_error() {
  return api_error(503, "Devices on this computer is not open, so no work can run from here.");
}

std::expected<HttpResponse, ApiError> project_jobs_response(CorvanaDelivery& delivery, std::string_view project_id) {
  // One look at the runner serves both the clean-up and the "runner" field, so the two cannot
  // disagree within an answer.
  const auto [alive, pid] = delivery.runner_alive();
  TRY(delivery.interrupt_orphaned_jobs(alive, pid));
  auto jobs = TRY(delivery.list_project_jobs(project_id));
  return json_response(200, Json{{"jobs", std::move(jobs)}, {"runner", alive}});
}

std::expected<HttpResponse, ApiError> job_with_events_response(CorvanaDelivery& delivery, const Url& url,
                                                               std::string_view project_id, std::string_view job_id) {
  const auto after = TRY(query_count(url, "after"));
  // A larger wait is cut, not refused: wait=60000 waits at most 20000 ms, and an absent wait gives
  // 0, which answers at once.
  const auto wait = std::min(TRY(query_count(url, "wait")), kMaxLongPollMs);
  auto job = TRY(delivery.project_job(project_id, job_id, std::nullopt));
  if (wait > 0 && is_going(job)) {
    TRY(delivery.wait_for_job_events(project_id, job_id, after, wait));
    // The job may have changed state during the wait, and the runner check below must judge the
    // new state.
    job = TRY(delivery.project_job(project_id, job_id, std::nullopt));
  }
  // A job whose runner died is answered as interrupted, not as running.
  if (is_held_by_runner(job) && !delivery.runner_alive().first) {
    TRY(delivery.interrupt_orphaned_jobs(false, std::nullopt));
  }
  auto answer = TRY(delivery.project_job(project_id, job_id, CorvanaDelivery::EventsRequest{after, kJobEventsPerAnswer}));
  return json_response(200, answer);
}

std::expected<HttpResponse, ApiError> run_output_response(CorvanaRuns* runs, const Url& url, std::string_view run_id) {
  TRY(check_query_keys(url, {"after", "wait"}));
  const auto after = TRY(query_count(url, "after"));
  const auto wait = std::min(TRY(query_count(url, "wait")), kMaxLongPollMs);
  // The parameters are checked first, so a malformed query gets its own error even without a run
  // store.
  if (!runs) return std::unexpected(runs_unavailable_error());
  return json_response(200, TRY(runs->wait_run_output(run_id, after, wait)));
}

}  // namespace elvast::corvana
