/*
 * Follows one Claude Code session until it yields a single turn outcome. Each pass looks for a
 * stop request and the time limit, then waits briefly for an event and hands it to the matching on
 * handler, which returns nothing to go on or an outcome to finish. Reply text, error lines and
 * denials gather in the object meanwhile, and usage is written to the turn as it becomes known.
 */
#include "chat/runner/claude_turn.h"

#include <cmath>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "chat/runner/work_block.h"
#include "chat/store/tables/turn_requests.h"
#include "core/json_member.h"
#include "core/text.h"

namespace elvast::chat {
namespace {

using namespace std::chrono_literals;

constexpr auto kTurnLimit = std::chrono::seconds(600);
// Also bounds how long a quiet session can delay the next look for a stop request or the time
// limit.
constexpr auto kEventWait = 250ms;
constexpr auto kStopGrace = std::chrono::seconds(8);
constexpr std::size_t kErrorLines = 50;
constexpr unsigned kMostDenials = 4;

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// The separator goes in only once there is text, so leading empty lines vanish: "" and "a" give
// "a", while "a", "" and "b" keep the gap.
std::string joined(const auto& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n";
    text += line;
  }
  return text;
}

// Keeps "nothing was gathered" apart from text that is merely empty.
std::optional<std::string> joined_text(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::nullopt;
  return joined(texts);
}

bool offered_work(const ChatTurn& turn) {
  return json_member(json_member(turn.manifest, "work"), "offered") == true;
}

// One turn's watch over its session; the state lives as long as the call.
class ClaudeTurnStream {
 public:
  ClaudeTurnStream(const ChatRunnerContext& context, const ChatTurn& turn, ClaudeSession& session, Clock& clock)
      : context_(context), turn_(turn), session_(session), clock_(clock), started_(clock.now()) {}

  TurnOutcome run() {
    while (true) {
      if (stop_requested()) return stop();
      if (clock_.now() - started_ > kTurnLimit) {
        kill_claude_process(session_);
        return Failed{std::string(kTenMinutesMessage), joined_text(texts_)};
      }
      auto event = next_claude_event(session_, kEventWait);
      if (!event) continue;
      if (auto outcome = std::visit([&](auto& e) { return on(e); }, *event)) return std::move(*outcome);
    }
  }

 private:
  bool stop_requested() {
    auto requests = take_turn_requests(context_.service->store, turn_.id);
    // A failed read counts as no request; the loop asks again on its next pass.
    return requests && std::find(requests->begin(), requests->end(), "stop") != requests->end();
  }

  // Claude Code gets a moment to finish its current step before it is ended.
  TurnOutcome stop() {
    [[maybe_unused]] auto asked = interrupt_claude(session_);
    // Events read during the wait skip the on handlers, so the outcome holds only text gathered
    // before the stop. A result or an exit ends the wait early, and the process is killed in
    // either case.
    const auto deadline = clock_.now() + kStopGrace;
    while (clock_.now() < deadline) {
      auto event = next_claude_event(session_, 200ms);
      if (event && (std::holds_alternative<ClaudeResult>(*event) || std::holds_alternative<ClaudeExited>(*event))) break;
    }
    kill_claude_process(session_);
    return Canceled{joined_text(texts_)};
  }

  using Next = std::optional<TurnOutcome>;

  // The turn is meant to run without tools, so a session that reports even one is ended here.
  Next on(const ClaudeInit& init) {
    if (!init.tools.empty()) {
      kill_claude_process(session_);
      return Failed{"The discussion provider enabled tools; the session was stopped.", std::nullopt};
    }
    // Later handlers load the stored usage and add their fields to it, so this first object is
    // written whole.
    Json usage = {{"elvastInputSubmitted", true}, {"model", init.model}, {"permissionMode", init.permission_mode},
                  {"providerRead", nullptr},      {"reported", true},    {"sessionId", init.session_id},
                  {"tools", 0}};
    [[maybe_unused]] auto stored = set_turn_usage(context_.service->store, turn_.id, usage);
    record_turn_activity(context_, turn_, "turn.supplied", "running");
    [[maybe_unused]] auto noted = set_turn_state(context_.service->store, turn_.id, "running", "The agent is answering.");
    return std::nullopt;
  }

  Next on(const ClaudeText& text) {
    texts_.push_back(text.text);
    return std::nullopt;
  }

  Next on(const ClaudePermissionRequest& request) {
    [[maybe_unused]] auto denied = deny_claude_permission(session_, request.request.request_id, kDenialMessage);
    // Four requests are denied and tolerated; the fifth is denied as well and then ends the turn.
    if (++denials_ <= kMostDenials) return std::nullopt;
    kill_claude_process(session_);
    return Failed{"The agent kept asking for tools a conversation does not have.", joined_text(texts_)};
  }

  Next on(const ClaudeRateLimit& limit) {
    // Any other status is noted in the usage, and the turn itself goes on.
    if (json_member(limit.info, "status") == "allowed") return std::nullopt;
    Json usage = stored_turn_usage(context_, turn_.id);
    usage["rateLimit"] = {{"status", json_member(limit.info, "status")},
                          {"resetsAt", json_member(limit.info, "resetsAt")}};
    [[maybe_unused]] auto stored = set_turn_usage(context_.service->store, turn_.id, usage);
    return std::nullopt;
  }

  Next on(const ClaudeStderr& line) {
    errors_.push_back(line.line);
    // Keeps the latest 50 lines: the 51st pushes out the first.
    if (errors_.size() > kErrorLines) errors_.pop_front();
    return std::nullopt;
  }

  // A result ends the loop at once, so an exit handled here came without one.
  Next on(const ClaudeExited& exited) {
    const std::string code = exited.exit_code ? std::to_string(*exited.exit_code) : "unknown";
    const std::string message = fmt::format("Claude Code ended unexpectedly (exit code {}). {}", code, joined(errors_));
    return Blocked{classify_claude_failure("exit", message), joined_text(texts_)};
  }

  Next on(const ClaudeResult& result) {
    Json usage = stored_turn_usage(context_, turn_.id);
    // JSON has no infinity or NaN, so such a cost is stored as null.
    usage["costUsd"] = result.cost_usd && std::isfinite(*result.cost_usd) ? Json(*result.cost_usd) : Json(nullptr);
    usage["durationMs"] = result.duration_ms ? Json(*result.duration_ms) : Json(nullptr);
    usage["turns"] = result.turns ? Json(*result.turns) : Json(nullptr);
    usage["usage"] = result.usage;
    usage["deniedToolRequests"] = denials_;
    if (result.session_id) usage["sessionId"] = *result.session_id;
    usage["reported"] = true;
    [[maybe_unused]] auto stored = set_turn_usage(context_.service->store, turn_.id, usage);
    if (result.is_error) {
      // An error without text of its own is explained by the gathered error lines instead.
      const std::string message = is_blank(result.result_text) ? joined(errors_) : result.result_text;
      return Blocked{classify_claude_failure(result.subtype, message), joined_text(texts_)};
    }
    // The result's own text wins; if it is blank the gathered pieces stand in, and only when both
    // are blank does the turn fail.
    const std::string reply = !is_blank(result.result_text) ? result.result_text : joined_text(texts_).value_or("");
    if (is_blank(reply)) return Failed{"The agent ended the turn without a reply.", std::nullopt};
    // Without an offer of work the reply is passed on whole and no block is looked for in it.
    if (!offered_work(turn_)) return Replied{reply, std::nullopt};
    auto parsed = parse_work_block(reply);
    return Replied{std::move(parsed.text), std::move(parsed.proposal)};
  }

  // Tool use, tool results and Claude Code's own denials change nothing here.
  template <class Other>
  Next on(const Other&) {
    // The non-template handlers are preferred for their own types, so a new kind of event without
    // one lands here and is ignored.
    return std::nullopt;
  }

  // Held by reference, so the context, turn, session and clock must outlive this object.
  const ChatRunnerContext& context_;
  const ChatTurn& turn_;
  ClaudeSession& session_;
  Clock& clock_;
  const Clock::Instant started_;
  std::vector<std::string> texts_;
  std::deque<std::string> errors_;
  unsigned denials_ = 0;
};

}  // namespace

TurnOutcome read_claude_turn_stream(const ChatRunnerContext& context, const ChatTurn& turn, ClaudeSession& session,
                                    Clock& clock) {
  return ClaudeTurnStream(context, turn, session, clock).run();
}

}  // namespace elvast::chat
