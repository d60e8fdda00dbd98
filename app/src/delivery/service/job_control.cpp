/*
 * Changes a job at a person's request. Resuming, stopping and answering each read the job through
 * its project, check its state, and then either write the row or leave a request for a live
 * runner. Resuming ends by starting a runner when the job is queued; stopping and answering end by
 * reading the row again for the answer. Refusals carry the HTTP status and the sentence shown to
 * the person.
 */
#include "delivery/service/job_control.h"

#include <set>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/job_view.h"
#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

// Counted in bytes, as std::string::size gives them, so text outside ASCII reaches the limit with
// fewer characters. 16384 bytes pass, 16385 do not.
constexpr std::size_t kInputTextLimit = 16384;

// Reads the row afresh so the answer shows what the operation left: a queued job just stopped
// reads canceled, while a running one still reads running because only a request was added.
std::expected<Json, ApiError> job_answer(Delivery& delivery, std::string_view project_id, std::string_view job_id) {
  Job job = TRY(get_project_job(*delivery.store, project_id, job_id));
  return job_json(*delivery.store, job);
}

// None must stay none and not become the text "null": COALESCE in write_resume would take that
// text as a value and overwrite the stored policy.
std::optional<std::string> optional_json_text(const std::optional<Json>& value) {
  if (!value) return std::nullopt;
  return compact_json(*value);
}

// Wipes what belonged to the former run: pending requests, end time and runner pid. The blocker is
// overwritten even with none, which clears an old cause, while policy and claude_exe keep their
// stored values when none is given. Attempts are not touched.
std::expected<void, ApiError> write_resume(Delivery& delivery, std::string_view job_id, std::string_view state,
                                           std::string_view message, const std::optional<Json>& blocker,
                                           const std::optional<Json>& policy,
                                           const std::optional<std::string>& claude) {
  DbLock held = delivery.store->lock();
  TRY(or_database_failure(held.connection().execute(
      "UPDATE jobs SET state=?1, phase=?2, message=?3, blocker=?4, pending=NULL, policy=COALESCE(?5, policy), "
      "claude_exe=COALESCE(?6, claude_exe), ended_at=NULL, runner_pid=NULL, updated_at=?7 WHERE id=?8",
      state, state, message, optional_json_text(blocker), optional_json_text(policy), claude, now_timestamp(),
      job_id)));
  return {};
}

// The checks of an answer to a job waiting for the person.
std::expected<void, ApiError> check_pending_answer(const Job& job, const Json& body) {
  // Text needs no requestId, whatever is pending; the other members are then not looked at here.
  if (body.contains("text")) return {};
  const Json* id = body.contains("requestId") ? &body["requestId"] : nullptr;
  auto request = find_pending_request(pending_list(job.pending), id && id->is_string() ? id->get<std::string>() : "");
  if (!request) return std::unexpected(api_error(409, "That request is no longer pending."));
  // Only a question takes answers. A request of another kind, or with no kind at all, is settled
  // by a decision.
  if ((*request).value("kind", Json()) == "question") {
    if (!body.contains("answers") || !body["answers"].is_object()) {
      return std::unexpected(api_error(400, "Answer the questions as an object keyed by question."));
    }
    return {};
  }
  // Matched exactly, so "Allow" is refused. An absent decision becomes a JSON null and gets the
  // same 400.
  static const std::set<std::string> decisions{"allow", "allow-for-job", "deny"};
  const Json decision = body.value("decision", Json());
  if (!decision.is_string() || !decisions.contains(decision.get<std::string>())) {
    return std::unexpected(api_error(400, "Decide allow, allow-for-job or deny."));
  }
  return {};
}

}  // namespace

// Returns a copy, which lets check_pending_answer search a temporary list and still use the result
// afterwards.
std::optional<Json> find_pending_request(const std::vector<Json>& pending, std::string_view request_id) {
  for (const Json& request : pending) {
    // The key must be known to exist before the const operator[] below reads it, which has no
    // defined result for an absent key.
    if (!request.is_object() || !request.contains("requestId")) continue;
    const Json& id = request["requestId"];
    if (id.is_string() && id.get<std::string>() == request_id) return request;
  }
  return std::nullopt;
}

// Grant and program lookup are made anew on each resume, so a cause put right since the last run
// no longer blocks, and a new one does.
std::expected<Json, ApiError> resume_job(Delivery& delivery, std::string_view project_id, std::string_view job_id) {
  Job job = TRY(get_project_job(*delivery.store, project_id, job_id));
  if (!is_resumable_job_state(job.state)) {
    return std::unexpected(api_error(
        409, fmt::format("This job is {}; only a blocked, interrupted, failed or canceled job resumes.", job.state)));
  }
  const auto grant = check_project_grant(delivery);
  const auto claude = delivery.find_program("claude");
  const auto blocker = choose_job_blocker(grant, claude);
  // Filled only when the grant lookup gave access; otherwise it stays none and the job keeps its
  // former policy.
  std::optional<Json> policy;
  if (const auto* access = std::get_if<JobAccess>(&grant)) policy = job_access_to_json(*access);
  std::optional<std::string> claude_path;
  if (claude) claude_path = claude->string();
  std::optional<Json> blocker_json;
  if (blocker) blocker_json = provider_failure_to_json(*blocker);
  const std::string state(blocker ? kJobBlocked : kJobQueued);
  const std::string message = blocker ? blocker->message : std::string(kWaitingForRunner);
  // The row is written before the runner is started, so a runner coming up finds the job queued.
  // If the start fails, the caller gets that error but the job stays queued.
  TRY(write_resume(delivery, job.id, state, message, blocker_json, policy, claude_path));
  TRY(append_job_event(*delivery.store, job.id, "resumed", Json{{"state", state}}));
  Job resumed = TRY(get_project_job(*delivery.store, project_id, job_id));
  if (resumed.state == kJobQueued) TRY(start_runner_for(delivery));
  return job_json(*delivery.store, resumed);
}

std::expected<Json, ApiError> stop_job(Delivery& delivery, std::string_view project_id, std::string_view job_id) {
  Job job = TRY(get_project_job(*delivery.store, project_id, job_id));
  DeliveryStore& store = *delivery.store;
  if (job.state == kJobQueued || job.state == kJobBlocked) {
    TRY(end_job(store, job.id, kJobCanceled, "Stopped before it started.", std::nullopt));
  } else if (job.state == kJobRunning || job.state == kJobWaitingInput) {
    // A request helps only if a runner is there to take it. Without one the row is ended here, or
    // the job would go on reading as running.
    if (runner_alive(store)) {
      TRY(add_job_request(store, job.id, "stop", Json::object()));
    } else {
      TRY(end_job(store, job.id, kJobInterrupted, "The runner was not going; nothing is running for this job now.",
                  std::nullopt));
    }
  } else {
    return std::unexpected(api_error(409, fmt::format("This job already ended ({}).", job.state)));
  }
  return job_answer(delivery, project_id, job_id);
}

// Body checks come before state checks, so a malformed body gets its 400 whatever state the job is
// in. An accepted body is stored whole as an "input" request and the row itself is left alone.
std::expected<Json, ApiError> answer_job(Delivery& delivery, std::string_view project_id, std::string_view job_id,
                                         const Json& body) {
  Job job = TRY(get_project_job(*delivery.store, project_id, job_id));
  if (!body.is_object()) return std::unexpected(api_error(400, "Send the input as a JSON object."));
  static const std::set<std::string> allowed{"text", "requestId", "decision", "answers"};
  for (const auto& [key, value] : body.items()) {
    if (!allowed.contains(key)) {
      return std::unexpected(api_error(400, "Provide requestId with a decision or answers, or text."));
    }
  }
  if (body.contains("text") && body["text"].is_string()) {
    const std::string& text = body["text"].get_ref<const std::string&>();
    // Size is tested before trimming: "a" followed by 16384 spaces is 16385 bytes and refused,
    // though it would trim to one character.
    if (text.size() > kInputTextLimit || trim_unicode(text).empty()) {
      return std::unexpected(api_error(400, "Say what the agent should do next."));
    }
  }
  if (job.state == kJobRunning) {
    if (!body.contains("text")) {
      return std::unexpected(api_error(409, "Nothing is pending; send text for the agent's next turn."));
    }
  } else if (job.state == kJobWaitingInput) {
    TRY(check_pending_answer(job, body));
    // Asked after the answer is checked, so a wrong decision or a stale request gets its own error
    // and not this 503.
    if (!runner_alive(*delivery.store)) {
      return std::unexpected(api_error(503, "The runner is not going; resume the job first."));
    }
  } else {
    return std::unexpected(api_error(409, fmt::format("This job is {} and takes no input.", job.state)));
  }
  TRY(add_job_request(*delivery.store, job.id, "input", body));
  return job_answer(delivery, project_id, job_id);
}

}  // namespace elvast::delivery
