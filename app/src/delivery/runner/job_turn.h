#pragma once
// One turn of a job's Claude Code session, followed to its end: every event
// becomes part of the job's record, permission requests are decided by the
// job's access or put to the person, questions go first to the coordinator,
// the person's requests are applied, and the two-hour answer limit and the
// six-hour job limit are kept.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "chat/provider/provider_failure.h"
#include "core/json.h"
#include "delivery/store/delivery_store.h"
#include "devices/claude/claude_session.h"
#include "devices/claude/job_access.h"
#include "threads/clock.h"

namespace elvast::delivery {

inline constexpr std::chrono::seconds kRequestAnswerLimit{7200};
inline constexpr std::chrono::seconds kJobTimeLimit{21600};
inline constexpr std::chrono::milliseconds kTurnEventWait{250};
inline constexpr std::size_t kCoordinatorConsultations = 5;
inline constexpr std::string_view kSixHourLimit =
    "The job reached its six-hour limit and was ended. Resume it to continue.";

// Answers to a builder's questions given on the person's behalf, and who gave them.
struct CoordinatorAnswer {
  Json answers;
  std::string agent;
};
using Coordinator = std::function<std::optional<CoordinatorAnswer>(const Job&, const PendingRequest&)>;

struct TurnContext {
  DeliveryStore& store;
  Coordinator coordinator;  // none: every question goes to the person
  Clock* clock = &system_clock();
};

struct WaitingRequest {
  PendingRequest request;
  Clock::Instant added;
};

// Lives for one run of the job thread and is handed to every turn.
struct TurnState {
  JobAccess access;
  // Whether a wall the kernel keeps holds the job's Claude Code to its
  // folders (devices/claude/claude_wall.h). Without one every change is
  // asked (devices/claude/unwalled_policy.h).
  bool held_by_wall = true;
  std::vector<WaitingRequest> pending;  // oldest first
  std::size_t coordinator_consultations = 0;
};

struct TurnFinished {
  std::string text;
};
struct TurnFailed {
  ProviderFailure failure;
};
struct TurnStopped {};
using TurnOutcome = std::variant<TurnFinished, TurnFailed, TurnStopped>;

// Follows the session until its turn ends. The only failure is the six-hour
// limit (kSixHourLimit); store failures never end the turn.
std::expected<TurnOutcome, std::string> run_job_turn(TurnContext& context, const Job& job, ClaudeSession& session,
                                                     TurnState& state, Clock::Instant started);

// The job waiting on the person for the pending requests, or working again
// when none is left.
void publish_pending_requests(DeliveryStore& store, std::string_view job_id, const std::vector<WaitingRequest>& pending);
// The job's message while requests wait.
std::string pending_message(const std::vector<WaitingRequest>& pending);
// The first line of the text that is not blank, cut to 160 characters.
std::string first_note_line(std::string_view text);
// The usage after a result: cost summed and rounded to 4 places, turns added.
Json usage_after_result(const Json& usage, const ClaudeResult& result);

}  // namespace elvast::delivery
