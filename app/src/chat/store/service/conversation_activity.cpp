/*
 * Works out the one activity entry that stands for a conversation. Turns are offered first, newest
 * first, and then the linked delivery jobs; each is translated into a state and a detail and goes
 * through activity_json, which keeps one winner per slot. chosen_activity then picks between the
 * two slots. Since a tie in rank and time keeps the entry already held, the order of the offers
 * matters. All offers of one call are judged against a single clock reading.
 */
#include "chat/store/service/conversation_activity.h"

#include <fmt/format.h>

#include "chat/store/tables/chat_job.h"
#include "chat/store/tables/chat_turn.h"
#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {
namespace {

// Rank 0 means not active: such an entry competes for the latest slot, by time alone.
int active_rank(const Json& state) {
  if (state == "thinking") return 1;
  if (state == "working") return 2;
  if (state == "waiting") return 3;
  return 0;
}

// The held entry is replaced only by one whose time reads and is later (or
// when the held time does not read): on equal times the first one stays.
bool newer(const Json& held, const Json& offered) {
  auto offered_at = offered["at"].is_string() ? parse_utc_timestamp(offered["at"].get_ref<const std::string&>())
                                              : std::nullopt;
  // An entry with an unreadable time can fill an empty slot but never displaces a held entry of
  // its own rank.
  if (!offered_at) return false;
  const Json& at = held["at"];
  if (!at.is_string()) return true;
  auto held_at = parse_utc_timestamp(at.get_ref<const std::string&>());
  return !held_at || *held_at < *offered_at;
}

// Two minutes, in milliseconds: how long a reply or a release still shows as done before it turns
// idle.
constexpr std::int64_t kRecentMs = 120'000;
constexpr int kMostTurns = 200;

// Both ends count as recent, so an age of 0 or of exactly 120000 ms passes. A time in the future
// gives a negative age and is not recent, nor is one that does not parse.
bool is_recent(std::string_view at, std::int64_t now_ms) {
  auto parsed = parse_utc_timestamp(at);
  return parsed && now_ms - *parsed >= 0 && now_ms - *parsed <= kRecentMs;
}

void offer_turn(ActivitySlots& slots, const ChatTurn& turn, std::int64_t now_ms) {
  const std::string ended = turn.ended_at.value_or(turn.updated_at);
  const std::optional<std::string> id = turn.id;
  if (turn.state == "queued") {
    activity_json(slots, "thinking", "Waiting for the runner to start", turn.updated_at, id, std::nullopt);
  } else if (turn.state == "running") {
    activity_json(slots, "thinking", turn.message.empty() ? "Thinking" : turn.message, turn.updated_at, id, std::nullopt);
  } else if (turn.state == "replied" &&
             json_member(json_member(turn.manifest, "work"), "status") == "awaiting-permission") {
    // Must be tested before the plain replied case, which would match too and show the turn as
    // done or idle.
    activity_json(slots, "waiting", "Needs your permission to start work", turn.updated_at, id, std::nullopt);
  } else if (turn.state == "replied") {
    // A reply that ended 90 seconds ago is done, one from 180 seconds ago is idle; the detail is
    // the same for both.
    activity_json(slots, is_recent(ended, now_ms) ? "done" : "idle", "Replied", ended, id, std::nullopt);
  } else if (turn.state == "blocked" || turn.state == "failed" || turn.state == "interrupted") {
    activity_json(slots, "blocked", turn.message, ended, id, std::nullopt);
  } else {
    activity_json(slots, "idle", "", ended, id, std::nullopt);
  }
}

// A stage that is a string wins even when empty: stage "tests" gives "Working: tests", and an
// empty stage gives plain "Working" without looking at the phase. The phase counts only when the
// stage is not a string.
std::string working_detail(const DeliveryJob& job) {
  const Json& stage = json_member(job.activity, "stage");
  if (stage.is_string()) {
    const auto& text = stage.get_ref<const std::string&>();
    return text.empty() ? "Working" : "Working: " + text;
  }
  return job.phase.empty() ? "Working" : "Working: " + job.phase;
}

void offer_job(ActivitySlots& slots, const DeliveryJob& job, bool runner_alive, std::int64_t now_ms) {
  const std::string ended = job.ended_at.value_or(job.updated_at);
  const std::optional<std::string> id = job.id;
  if (job.state == "queued" && runner_alive) {
    activity_json(slots, "working", "Waiting for a free runner", job.updated_at, std::nullopt, id);
  } else if (job.state == "queued" || (job.state == "running" && !runner_alive)) {
    // A queued job gets here only when the runner is not alive, as the branch above took the other
    // case. A job still marked running without a live runner is shown as blocked as well.
    activity_json(slots, "blocked", "The runner is not going; nothing is running for this job", job.updated_at,
                  std::nullopt, id);
  } else if (job.state == "running") {
    activity_json(slots, "working", working_detail(job), job.updated_at, std::nullopt, id);
  } else if (job.state == "waiting-input") {
    // A pending value that is not an array counts as one request; an array of two gives "2
    // requests".
    const std::size_t n = job.pending.is_array() ? job.pending.size() : 1;
    activity_json(slots, "waiting", fmt::format("Needs your answer: {} request{}", n, n == 1 ? "" : "s"),
                  job.updated_at, std::nullopt, id);
  } else if (job.state == "released") {
    activity_json(slots, is_recent(ended, now_ms) ? "done" : "idle", "Release ready", ended, std::nullopt, id);
  } else if (job.state == "failed" || job.state == "blocked" || job.state == "interrupted") {
    activity_json(slots, "blocked", job.message, ended, std::nullopt, id);
  } else {
    activity_json(slots, "idle", "", ended, std::nullopt, id);
  }
}

}  // namespace

void activity_json(ActivitySlots& slots, std::string_view state, std::string_view detail, std::string_view at,
                   const std::optional<std::string>& turn_id, const std::optional<std::string>& job_id) {
  Json entry = {{"state", state}, {"detail", detail}, {"at", at}, {"turnId", json_or_null(turn_id)},
                {"jobId", json_or_null(job_id)}};
  const int rank = active_rank(entry["state"]);
  auto& slot = rank > 0 ? slots.active : slots.latest;
  if (!slot) {
    slot = std::move(entry);
    return;
  }
  // A higher rank wins whatever the times say: waiting from 2025 replaces working from 2026. The
  // return on unequal ranks ends both the won and the lost case, and it keeps the comparison below
  // from reading an entry that was just moved away. Only equal ranks go on to compare times.
  if (rank > 0) {
    const int held = active_rank(slot->at("state"));
    if (rank > held) slot = std::move(entry);
    if (rank != held) return;
  }
  if (newer(*slot, entry)) slot = std::move(entry);
}

// The active slot wins over the latest one even when its time is older.
Json chosen_activity(const ActivitySlots& slots) {
  if (slots.active) return *slots.active;
  if (slots.latest) return *slots.latest;
  // Most conversations are idle: the entry is made once.
  static const Json idle = {{"state", "idle"}, {"detail", ""}, {"at", nullptr}, {"turnId", nullptr}, {"jobId", nullptr}};
  return idle;
}

std::expected<Json, ApiError> conversation_activity(ChatService& service, DbConnection& connection,
                                                    std::string_view conversation_id) {
  ActivitySlots slots;
  const std::int64_t now_ms = system_now_ms();
  // Besides live turns and those awaiting permission, the query takes the newest turn in whatever
  // state, so that a conversation with nothing live can still show how its last turn ended.
  auto turns = TRY(memory::from_database(query_rows(
      connection,
      "SELECT * FROM chat_turns WHERE conversation_id=?1 AND account_id=?2 AND (state IN ('queued','running') OR "
      "json_extract(manifest,'$.work.status')='awaiting-permission' OR rowid=(SELECT rowid FROM chat_turns WHERE "
      "conversation_id=?1 AND account_id=?2 ORDER BY created_at DESC, rowid DESC LIMIT 1)) ORDER BY created_at DESC, "
      "rowid DESC LIMIT ?3",
      chat_turn_from_row, conversation_id, service.account_id, kMostTurns)));
  for (const auto& turn : turns) offer_turn(slots, turn, now_ms);
  if (!service.delivery) return chosen_activity(slots);
  // Asked once, so that all jobs of this answer are judged by the same runner state.
  const bool runner_alive = service.delivery->runner_alive().alive;
  for (const auto& link : TRY(list_conversation_jobs(connection, service.account_id, conversation_id))) {
    // A job that cannot be read is passed over, while a failure to list the links fails the whole
    // call.
    auto job = service.delivery->get_project_job(link.project_id, link.job_id);
    if (job) offer_job(slots, *job, runner_alive, now_ms);
  }
  return chosen_activity(slots);
}

}  // namespace elvast::chat
