/*
 * Drives one turn of a Claude Code session in a single loop. Each pass applies the requests stored
 * for the job, declines permission requests left too long, checks the job's time limit and then
 * waits briefly for one event. Events become log entries, steps and figures beside the job; a
 * stop, a result or the exit of the process ends the turn. Requests that need the person stay in
 * the pending list of TurnState, which outlives the turn, and publish_pending_requests copies that
 * list to the store after each change. The loop runs on the calling thread; other threads reach it
 * through requests written to the store.
 */
#include "delivery/runner/job_turn.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "delivery/runner/runner_helpers.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"
#include "devices/claude/claude_wall.h"
#include "devices/claude/permission_policy.h"
#include "devices/claude/unwalled_policy.h"

namespace elvast::delivery {
namespace {

constexpr std::size_t kKeptErrorLines = 50;
constexpr std::chrono::seconds kStopWait{8};
// Shorter than the stop wait, so the clock is looked at many times before the eight seconds are
// over even when the agent is silent.
constexpr std::chrono::milliseconds kStopPoll{200};

// Every pass of the loop carries these between events.
struct TurnRun {
  // These are references, so the run must not outlive the caller's objects. The error lines are
  // its own and start empty with each turn, while the state carries over to the next.
  TurnContext& context;
  const Job& job;
  ClaudeSession& session;
  TurnState& state;
  std::deque<std::string> error_lines;

  DeliveryStore& store() { return context.store; }
  void event(std::string_view kind, const Json& data) { record_job_event(store(), job.id, kind, data); }
  // Puts one newline between lines and none at the end. Empty lines at the start leave no trace,
  // because the separator is added once there is text before it.
  std::string joined_errors() const {
    std::string joined;
    for (const auto& line : error_lines) {
      if (!joined.empty()) joined += '\n';
      joined += line;
    }
    return joined;
  }
};

// Gives the value under the key whatever its type, so callers still check for a string. The two
// checks come first because looking up a missing key in a const JSON object is not allowed.
Json text_or_null(const Json& value, const char* key) {
  return value.is_object() && value.contains(key) ? value[key] : Json();
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// Asks the agent to interrupt its work, gives it up to kStopWait to end by itself and then kills
// the process. The outcome is TurnStopped in every case, even when the agent reports an error
// while stopping.
TurnOutcome stop_turn(TurnRun& run) {
  if (!run.state.pending.empty()) {
    run.event("note", Json{{"text", fmt::format("Stopped with {} request(s) unanswered; the agent asks again when the "
                                                "job resumes.",
                                                run.state.pending.size())}});
  }
  ignore_failure(interrupt_claude(run.session), "the process is killed after the wait either way");
  // The wait is measured on the turn's clock, not the system's, so a clock moved by hand decides
  // when it is over.
  Clock& clock = *run.context.clock;
  const Clock::Instant end = clock.now() + kStopWait;
  while (clock.now() < end) {
    auto event = next_claude_event(run.session, kStopPoll);
    // A result means the turn is over and an exit that the process is gone; either makes further
    // waiting pointless. Other events that arrive during the wait are read and dropped, not
    // logged.
    if (event && (std::holds_alternative<ClaudeResult>(*event) || std::holds_alternative<ClaudeExited>(*event))) break;
  }
  // Also needed after a result, which ends the agent's turn but not necessarily its process.
  kill_claude_process(run.session);
  return TurnStopped{};
}

// Turns a decision into the verb of the step text. Any word not listed reads as declined, matching
// apply_input, which denies a permission on any decision it does not know.
std::string decision_word(std::string_view decision) {
  if (decision == "allow" || decision == "allow-for-job") return "allowed";
  if (decision == "answered") return "answered";
  return "declined";
}

// The folder "allow for this job" put in: before the base folder, or first
// in an empty list.
const std::filesystem::path& added_folder(const JobAccess& access, std::size_t folders_before) {
  // With one folder before the grant, the list becomes new folder, base folder: size 2, so index 0
  // is the new one. With three before, size 4 gives index 2. The list must just have grown by one
  // folder.
  return access.folders[folders_before == 0 ? 0 : access.folders.size() - 2];
}

// Writes the access as it now stands in the turn's state, so it must be called after the grant. A
// failed write is tolerated because decisions in this run are made from the state, not from the
// row.
void widen_stored_policy(TurnRun& run) {
  DbLock held = run.store().lock();
  ignore_failure(
      held.connection().execute("UPDATE jobs SET policy=?1, updated_at=?2 WHERE id=?3",
                                compact_json(job_access_to_json(run.state.access)), now_timestamp(), run.job.id),
      "the widened access holds for this turn; a resumed job asks again");
}

// Handles one input of the person: a message for the agent if it has a text, otherwise the answer
// to a pending request. An answer leaves the pending list, goes to the session, is logged and then
// published, in that order.
void apply_input(TurnRun& run, const Json& data) {
  if (data.is_object() && data.contains("text") && data["text"].is_string()) {
    const std::string text = data["text"];
    // The message is logged only once it has been sent, so the log does not show the agent hearing
    // something it did not get.
    if (send_claude_user_message(run.session, text)) {
      run.event("input", Json{{"text", text}});
      set_job_step(run.store(), run.job.id, "You sent the agent a message");
    }
    return;
  }
  // A missing or non-text id becomes an empty string, which leads to the stale entry below unless
  // a pending request has that very id.
  const std::string id = data.is_object() && data.contains("requestId") && data["requestId"].is_string()
                             ? data["requestId"].get<std::string>()
                             : std::string();
  auto& pending = run.state.pending;
  auto found = std::find_if(pending.begin(), pending.end(),
                            [&](const WaitingRequest& waiting) { return waiting.request.request_id == id; });
  // An answer can come too late, for example after expire_requests has declined the request. It is
  // logged as stale and changes nothing else.
  if (!data.is_object() || found == pending.end()) {
    run.event("input-stale", Json{{"requestId", id},
                                  {"reason", "That request was already answered or is no longer pending; nothing was "
                                             "changed."}});
    return;
  }
  // A copy, because erasing the entry invalidates what the iterator points to and the request is
  // still needed for the answer and the log.
  const PendingRequest request = found->request;
  pending.erase(found);
  const bool question = request.tool == kAskUserQuestionTool;
  bool ok = false;
  const Json decision_value = text_or_null(data, "decision");
  std::string decision;
  if (question) {
    const Json answers = text_or_null(data, "answers");
    run.event("answer", Json{{"requestId", request.request_id}, {"answers", answers}});
    ok = answer_claude_question(run.session, request, answers).has_value();
    decision = "answered";
  } else {
    // Without a readable decision the request is denied; permission is given only on one of the
    // two exact words below.
    decision = decision_value.is_string() ? decision_value.get<std::string>() : "deny";
    if (decision == "allow") {
      ok = allow_claude_permission(run.session, request, std::nullopt).has_value();
    } else if (decision == "allow-for-job") {
      // A grant need not add a folder, so the size before it is kept: only a longer list means
      // there is a folder to tell the person about.
      const std::size_t folders_before = run.state.access.folders.size();
      // The state is widened before the agent hears its answer. When the agent then asks for the
      // same thing again, handle_permission finds it covered and does not ask the person.
      grant_request_for_job(run.state.access, request.tool, request.input);
      widen_stored_policy(run);
      if (run.state.held_by_wall && run.state.access.folders.size() > folders_before) {
        // The kernel's wall can only ever narrow: the running Claude Code keeps
        // the folders it started with.
        run.event("note", Json{{"text", fmt::format("{} is granted for this job from the next time its agent starts; the "
                                                    "agent working now can still change files only in the folders it "
                                                    "started with.",
                                                    added_folder(run.state.access, folders_before).string())}});
      }
      ok = allow_claude_permission(run.session, request, std::nullopt).has_value();
    } else {
      ok = deny_claude_permission(run.session, request.request_id, "The person declined this.").has_value();
    }
  }
  // A decision sent along with the answers to a question replaces the word "answered" in the log
  // and the step.
  if (decision_value.is_string()) decision = decision_value.get<std::string>();
  const std::string summary = summarize_tool_request(request.tool, request.input);
  run.event("permission-decision", Json{{"requestId", request.request_id},
                                        {"tool", request.tool},
                                        {"decision", decision},
                                        {"by", "person"},
                                        {"ok", ok},
                                        {"summary", summary},
                                        {"remaining", pending.size()}});
  set_job_step(run.store(), run.job.id, fmt::format("You {} {}", decision_word(decision), summary));
  // Comes last, with the answered request already gone from the list: the job either shows what
  // still waits or, with nothing left, goes back to working.
  publish_pending_requests(run.store(), run.job.id, pending);
}

// A stop ends the turn: the outcome; otherwise none.
std::optional<TurnOutcome> take_requests(TurnRun& run) {
  // Requests are applied in the order they are given, so inputs ahead of a stop still take effect.
  // Kinds other than stop and input are passed over.
  auto requests = take_job_requests(run.store(), run.job.id);
  // A store that cannot be read does not end the turn; the next pass asks again.
  if (!requests) return std::nullopt;
  for (const JobRequest& request : *requests) {
    if (request.kind == "stop") return stop_turn(run);
    if (request.kind == "input") apply_input(run, request.data);
  }
  return std::nullopt;
}

// Declines every request older than the limit, so an agent blocked on an absent person can go on.
// The limit is measured from when the request joined the list, on the turn's clock.
void expire_requests(TurnRun& run) {
  auto& pending = run.state.pending;
  const Clock::Instant now = run.context.clock->now();
  bool expired = false;
  for (auto it = pending.rbegin(); it != pending.rend();) {
    // A request exactly 7200 seconds old still waits; it expires on the first pass after that.
    if (now - it->added <= kRequestAnswerLimit) {
      ++it;
      continue;
    }
    const PendingRequest request = it->request;
    // A reverse iterator's base is one past its element, so the next one's base is the element
    // itself. With A, B, C and the iterator at C, this erases C and continues at B, skipping
    // nothing.
    it = decltype(it)(pending.erase(std::next(it).base()));
    ignore_failure(
        deny_claude_permission(run.session, request.request_id,
                               "Nobody answered within two hours; the request was declined. Continue without it or "
                               "stop with a clear blocker."),
        "a session that cannot hear the answer has ended, which its next event shows");
    run.event("permission-decision",
              Json{{"requestId", request.request_id}, {"tool", request.tool}, {"decision", "deny"}, {"by", "timeout"}});
    expired = true;
  }
  // Published once after the loop, so several requests expiring together cause one write of the
  // job's state.
  if (expired) publish_pending_requests(run.store(), run.job.id, pending);
}

// Settles a request in up to three steps: the job's access may allow it at once, a question may be
// answered by the coordinator, and whatever is left joins the pending list for the person. The
// loop goes on meanwhile; the agent gets its answer from apply_input or expire_requests.
void handle_permission(TurnRun& run, PendingRequest request) {
  // The wall decides which policy applies. With it, requests the access covers can pass without
  // asking; without it, the stricter policy is used because nothing else keeps the agent to its
  // folders.
  const PolicyDecision decision = run.state.held_by_wall
                                      ? decide_claude_permission(run.state.access, request.tool, request.input)
                                      : decide_unwalled_permission(run.state.access, request.tool, request.input);
  const std::string summary = summarize_tool_request(request.tool, request.input);
  if (decision.allowed()) {
    ignore_failure(allow_claude_permission(run.session, request, std::nullopt),
                   "a session that cannot hear the answer has ended, which its next event shows");
    run.event("permission-decision", Json{{"requestId", request.request_id},
                                          {"tool", request.tool},
                                          {"decision", "allow"},
                                          {"by", "grant"},
                                          {"summary", summary}});
    touch_job_activity(run.store(), run.job.id);
    return;
  }
  request.reason = *decision.ask_reason;
  // Worked out against the access as it is now, so the person is offered a grant that fits the
  // moment of asking.
  request.allow_for_job = job_grant_scope(run.state.access, request.tool, request.input);
  request.asked_at = now_timestamp();
  std::string kind = "permission";
  if (request.tool == kAskUserQuestionTool) {
    kind = "question";
    // The count lives in TurnState and so spans turns: the first five questions of a run go to the
    // coordinator, the sixth straight to the person.
    if (run.state.coordinator_consultations < kCoordinatorConsultations) {
      // Counted before the call, so a consultation that brings no answer uses up one of the five
      // too.
      ++run.state.coordinator_consultations;
      run.event("question", pending_request_json(request));
      set_job_step(run.store(), run.job.id, "Builder asked a question; the Assistant is looking at it");
      // Called on the turn's own thread: the loop waits here until the coordinator returns. With
      // no coordinator set, the question goes on to the person as if it had been left unanswered.
      auto answer = run.context.coordinator ? run.context.coordinator(run.job, request) : std::nullopt;
      if (answer) {
        ignore_failure(answer_claude_question(run.session, request, answer->answers),
                       "a session that cannot hear the answer has ended, which its next event shows");
        run.event("answer", Json{{"requestId", request.request_id},
                                 {"answers", answer->answers},
                                 {"by", "coordinator"},
                                 {"agent", answer->agent}});
        run.event("permission-decision", Json{{"requestId", request.request_id},
                                              {"tool", request.tool},
                                              {"decision", "answered"},
                                              {"by", "coordinator"},
                                              {"agent", answer->agent},
                                              {"summary", "Question for you"}});
        set_job_step(run.store(), run.job.id,
                     fmt::format("{} answered Builder's question within your request", answer->agent));
        return;
      }
      // The question now goes to the person, so its reason and time are set anew; the time becomes
      // the "since" shown while the job waits.
      request.reason = "The Assistant left this question to you.";
      request.asked_at = now_timestamp();
    }
  }
  // Made before the request is moved into the list, since a moved-from request may no longer hold
  // its texts.
  const Json shown = pending_request_json(request);
  run.state.pending.push_back(WaitingRequest{std::move(request), run.context.clock->now()});
  // The log names the request before the job says it waits, so whoever sees
  // the job waiting finds what it waits for.
  run.event(kind, shown);
  publish_pending_requests(run.store(), run.job.id, run.state.pending);
}

// Stores the latest limit figures under rateLimit in the job's usage, whatever the status. Only a
// status other than "allowed" is also logged and shown as the job waiting on the provider.
void handle_rate_limit(TurnRun& run, const Json& info) {
  // Read fresh, because run.job is the job as handed to the turn: writing back its usage would
  // lose cost and turns added since.
  auto job = get_job(run.store(), run.job.id);
  Json usage = job && job->usage.is_object() ? job->usage : Json::object();
  // Gives the utilization of one named window, or null if any level on the way to it is missing or
  // not an object.
  const auto window = [&](const char* name) -> Json {
    if (!info.is_object() || !info.contains("unifiedWindows") || !info["unifiedWindows"].is_object()) return Json();
    const Json& windows = info["unifiedWindows"];
    if (!windows.contains(name) || !windows[name].is_object()) return Json();
    return text_or_null(windows[name], "utilization");
  };
  usage["rateLimit"] = Json{{"status", text_or_null(info, "status")},
                            {"resetsAt", text_or_null(info, "resetsAt")},
                            {"utilization", text_or_null(info, "utilization")},
                            {"errorCode", text_or_null(info, "errorCode")},
                            {"fiveHour", window("five_hour")},
                            {"sevenDay", window("seven_day")},
                            {"at", now_timestamp()}};
  ignore_failure(set_job_usage(run.store(), run.job.id, usage),
                 "usage is a figure shown beside the job; the next event writes it again");
  const Json status = text_or_null(info, "status");
  // A missing status is null and so not equal to "allowed"; it is reported as a limit, with
  // "limited" as its word.
  if (status == "allowed") return;
  run.event("rate-limit", info);
  const Json resets = text_or_null(info, "resetsAt");
  const std::string detail =
      fmt::format("Claude Code reports a usage limit ({}); it resets at {}.",
                  status.is_string() ? status.get<std::string>() : "limited",
                  resets.is_string() ? resets.get<std::string>() : "an unknown time");
  ignore_failure(
      set_job_activity(run.store(), run.job.id,
                       Json{{"waiting", {{"reason", "provider"}, {"since", now_timestamp()}, {"detail", detail}}}}),
      "the waiting note is shown beside the job; the rate-limit event holds it too");
}

// Records the result and turns it into the outcome. Usage and session are written before the
// result event, and a failure to write either does not change the outcome.
TurnOutcome end_turn(TurnRun& run, const ClaudeResult& result) {
  auto job = get_job(run.store(), run.job.id);
  ignore_failure(set_job_usage(run.store(), run.job.id, usage_after_result(job ? job->usage : Json(), result)),
                 "usage is a figure shown beside the job; the result event holds the turn's cost");
  if (result.session_id) {
    // The row is read again so that the model and permission mode already stored are passed back
    // along with the session id; the result carries neither.
    auto again = get_job(run.store(), run.job.id);
    ignore_failure(set_job_session(run.store(), run.job.id, *result.session_id,
                                   again && again->model ? *again->model : std::string(),
                                   again && again->permission_mode ? *again->permission_mode : std::string()),
                   "the session event holds the session; a resume without it starts a new one");
  }
  // JSON has no form for infinity or NaN, so such a cost is logged as null, as is a missing one.
  const bool finite_cost = result.cost_usd && std::isfinite(*result.cost_usd);
  run.event("result", Json{{"isError", result.is_error},
                           {"subtype", result.subtype},
                           {"text", first_chars(result.result_text, 4000)},
                           {"costUsd", finite_cost ? Json(*result.cost_usd) : Json()},
                           {"durationMs", result.duration_ms ? Json(*result.duration_ms) : Json()},
                           {"turns", result.turns ? Json(*result.turns) : Json()}});
  set_job_step(run.store(), run.job.id,
               result.is_error ? "Claude Code ended the turn with an error" : "Claude Code finished its turn");
  if (!result.is_error) return TurnFinished{result.result_text};
  // An error result may come with no text; then the kept stderr lines are what the failure is
  // classified from.
  const std::string output = is_blank(result.result_text) ? run.joined_errors() : result.result_text;
  return TurnFailed{classify_claude_failure(result.subtype, output)};
}

// An exit before a result is a failure whatever the code, 0 included. The log gets the first 2000
// characters of the stderr lines, the classification all that were kept.
TurnOutcome process_exit(TurnRun& run, const ClaudeExited& exited) {
  const std::string errors = run.joined_errors();
  run.event("exit", Json{{"code", exited.exit_code ? Json(*exited.exit_code) : Json()},
                         {"stderr", first_chars(errors, 2000)}});
  const std::string code = exited.exit_code ? std::to_string(*exited.exit_code) : std::string("unknown");
  return TurnFailed{
      classify_claude_failure("exit", fmt::format("Claude Code ended unexpectedly (exit code {}). {}", code, errors))};
}

// An event that ends the turn gives its outcome.
std::optional<TurnOutcome> handle_event(TurnRun& run, ClaudeEvent& event) {
  DeliveryStore& store = run.store();
  const std::string& id = run.job.id;
  // An event holds exactly one alternative, so one branch at most runs. Those that end the turn
  // return from it; the rest fall through to the empty return.
  if (auto* init = std::get_if<ClaudeInit>(&event)) {
    ignore_failure(set_job_session(store, id, init->session_id, init->model, init->permission_mode),
                   "the session event holds the session; a resume without it starts a new one");
    run.event("session", Json{{"sessionId", init->session_id},
                              {"model", init->model},
                              {"permissionMode", init->permission_mode},
                              {"tools", init->tools.size()},
                              {"effort", run.job.effort ? Json(*run.job.effort) : Json()}});
    set_job_step(store, id, fmt::format("Claude Code started ({})", init->model));
  } else if (auto* text = std::get_if<ClaudeText>(&event)) {
    run.event("text", Json{{"text", text->text}});
    ignore_failure(set_job_activity(
                       store, id, Json{{"lastNote", first_note_line(text->text)}, {"lastActivityAt", now_timestamp()}}),
                   "the last note is shown beside the job; the text event holds it too");
  } else if (auto* use = std::get_if<ClaudeToolUse>(&event)) {
    const std::string summary = summarize_tool_request(use->name, use->input);
    run.event("tool", Json{{"toolUseId", use->id}, {"tool", use->name}, {"summary", summary}});
    set_job_step(store, id, summary);
  } else if (auto* result = std::get_if<ClaudeToolResult>(&event)) {
    run.event("tool-result", Json{{"toolUseId", result->tool_use_id},
                                  {"ok", !result->is_error},
                                  {"excerpt", first_chars(result->content, 600)}});
    // Without a wall a refusal in a tool's output cannot come from it, so the output is searched
    // only when there is one.
    if (run.state.held_by_wall) {
      if (auto note = wall_refusal_note(result->content)) run.event("note", Json{{"text", *note}});
    }
    touch_job_activity(store, id);
  } else if (auto* denied = std::get_if<ClaudePermissionDenied>(&event)) {
    run.event("denied", Json{{"tool", denied->tool_name}, {"message", denied->message}});
  } else if (auto* request = std::get_if<ClaudePermissionRequest>(&event)) {
    // Moves the request out of the event, which must not be used for it afterwards.
    handle_permission(run, std::move(request->request));
  } else if (auto* limit = std::get_if<ClaudeRateLimit>(&event)) {
    handle_rate_limit(run, limit->info);
  } else if (auto* end = std::get_if<ClaudeResult>(&event)) {
    return end_turn(run, *end);
  } else if (auto* line = std::get_if<ClaudeStderr>(&event)) {
    // Not logged as it comes: these lines surface in the exit event or in the failure of a result
    // without text.
    run.error_lines.push_back(line->line);
    if (run.error_lines.size() > kKeptErrorLines) run.error_lines.pop_front();
  } else if (auto* exited = std::get_if<ClaudeExited>(&event)) {
    return process_exit(run, *exited);
  }
  return std::nullopt;
}

}  // namespace

// Takes one line at a time off the front until one has something on it. Leading spaces of that
// line are kept, and the result is empty if there is no such line.
std::string first_note_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return first_chars(line, 160);
    // The last line has no newline. Without this break, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::string();
}

Json usage_after_result(const Json& former, const ClaudeResult& result) {
  Json usage = former.is_object() ? former : Json::object();
  const double before = usage.contains("costUsd") && usage["costUsd"].is_number() ? usage["costUsd"].get<double>() : 0.0;
  // For example 0.1234 before and a cost of 0.00568 make 0.12908, times 10000 is 1290.8, rounded
  // 1291, stored as 0.1291. A missing cost adds nothing.
  const double sum = std::round((before + result.cost_usd.value_or(0.0)) * 10000.0) / 10000.0;
  usage["costUsd"] = std::isfinite(sum) ? Json(sum) : Json();
  // Anything but an unsigned whole number, such as null or a text, counts as no turns so far.
  const std::uint64_t turns =
      usage.contains("turns") && usage["turns"].is_number_unsigned() ? usage["turns"].get<std::uint64_t>() : 0;
  usage["turns"] = turns + result.turns.value_or(0);
  usage["lastDurationMs"] = result.duration_ms ? Json(*result.duration_ms) : Json();
  usage["lastUsage"] = result.usage.is_null() ? Json() : result.usage;
  return usage;
}

// Chooses the wording from the number of requests and how many of them are questions. The list
// must not be empty; publish_pending_requests handles that case before calling this.
std::string pending_message(const std::vector<WaitingRequest>& pending) {
  const std::size_t n = pending.size();
  const std::size_t q = static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), [](const auto& waiting) {
    return waiting.request.tool == kAskUserQuestionTool;
  }));
  if (n == 1) return q == 1 ? "The agent has a question for you." : "The agent needs your permission.";
  // Two requests with one question give "2 requests (1 question)". Only the questions need a
  // plural choice, as a single request has already returned.
  if (q > 0) return fmt::format("The agent is waiting on {} requests ({} question{}).", n, q, q == 1 ? "" : "s");
  return fmt::format("The agent needs your permission for {} requests.", n);
}

void publish_pending_requests(DeliveryStore& store, std::string_view job_id, const std::vector<WaitingRequest>& pending) {
  if (pending.empty()) {
    set_job_phase(store, job_id, "agent", fmt::format("{} is working in the folder.", kAgentName));
    return;
  }
  std::vector<Json> shown;
  Json items = Json::array();
  for (const auto& waiting : pending) {
    // Each request is turned to JSON once; the full form goes to the pending list and its summary
    // to the short list of items.
    shown.push_back(pending_request_json(waiting.request));
    items.push_back(shown.back().value("summary", Json()));
  }
  // New requests are appended, so the front is the oldest and "since" tells how long the person
  // has been waited for.
  const Json waiting{{"reason", "you"}, {"since", pending.front().request.asked_at}, {"count", pending.size()}, {"items", items}};
  ignore_failure(update_job_progress(store, job_id, "waiting-input", "agent", pending_message(pending), shown,
                                     Json{{"waiting", waiting}, {"lastActivityAt", now_timestamp()}}),
                 "the requests are answered from the turn's own list; the page sees them at the next write");
}

// The caller passes in when the job started, so the limit can cover more than this turn. An error
// is returned only for that limit; a failed turn is an ordinary outcome.
std::expected<TurnOutcome, std::string> run_job_turn(TurnContext& context, const Job& job, ClaudeSession& session,
                                                     TurnState& state, Clock::Instant started) {
  TurnRun run{context, job, session, state, {}};
  while (true) {
    // Looked at before the expiry, so an answer already stored when a request reaches its limit
    // still counts.
    if (auto stopped = take_requests(run)) return *stopped;
    expire_requests(run);
    if (context.clock->now() - started > kJobTimeLimit) {
      // Killed here because no event will be read from this session by the loop any more.
      kill_claude_process(session);
      return std::unexpected(std::string(kSixHourLimit));
    }
    auto event = next_claude_event(session, kTurnEventWait);
    // No event within the 250 milliseconds is normal. Going round again is what lets a silent
    // agent be stopped, answered or timed out.
    if (!event) continue;
    if (auto ended = handle_event(run, *event)) return *ended;
  }
}

}  // namespace elvast::delivery
