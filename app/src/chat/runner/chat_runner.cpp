/*
 * Takes queued turns one at a time, runs each and stores how it ended, and turns to curation
 * reviews when no turn waits. A claim marks the turn as running under this process, execute_turn
 * gives an outcome, and record_turn_outcome writes that outcome to the store before the activity
 * is recorded. Each turn that ran may then bring the next review closer. The startup cleanup must
 * come before the loop, and only one runner may be active, because it treats turns running under
 * another process as abandoned.
 */
#include "chat/runner/chat_runner.h"

#include <fmt/format.h>

#include "chat/runner/curation_review.h"
#include "chat/runner/turn_execution.h"
#include "chat/store/tables/chat_message.h"
#include "chat/store/tables/consultation.h"
#include "chat/store/tables/conversation.h"
#include "chat/store/tables/turn_requests.h"
#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "curation/curation_schedule.h"
#include "db/db_query.h"
#include "platform/process_identity.h"

namespace elvast::chat {
namespace {

using memory::from_database;
using namespace std::chrono_literals;

constexpr auto kIdlePoll = 500ms;
constexpr auto kStoreErrorWait = 2s;
constexpr std::int64_t kCurationNudgeMs = 120'000;
constexpr std::size_t kConsultationExcerpt = 600;

std::string error_text(const ApiError& error) { return fmt::format("{} ({})", error.message, error.status); }

// Finds and marks the turn within one write, then reads it back, so the caller sees the stored
// state, attempts and start time. An empty optional means that nothing was queued, which the
// caller must keep apart from an error.
std::expected<std::optional<ChatTurn>, ApiError> claim_turn(const ChatRunnerContext& context, std::uint32_t pid) {
  auto& service = *context.service;
  return service.memory().write([&](DbConnection& c) -> std::expected<std::optional<ChatTurn>, ApiError> {
    // The rowid settles the order of turns with the same creation time.
    auto id = TRY(from_database(query_optional(
        c, "SELECT id FROM chat_turns WHERE state='queued' AND account_id=?1 ORDER BY created_at, rowid LIMIT 1",
        [](const DbRow& row) { return row.text(0); }, service.account_id)));
    if (!id) return std::nullopt;
    // COALESCE keeps the first start time when a turn is claimed again, while attempts grows by
    // one with each claim.
    TRY(from_database(c.execute(
        "UPDATE chat_turns SET state='running', message='The agent is answering.', runner_pid=?1, runner_mark=?2, "
        "attempts=attempts+1, started_at=COALESCE(started_at, ?3), updated_at=?3 WHERE id=?4 AND state='queued'",
        static_cast<std::int64_t>(pid), process_start_mark(pid), now_timestamp(), *id)));
    return std::optional(TRY(find_turn(c, service.account_id, *id)));
  });
}

// Posts a shortened answer to the origin conversation as well. The note is written as the agent
// that asked, and its text names the agent that answered. A turn without a consultation, or with
// one already noted, succeeds without writing, so a repeat adds no second note.
std::expected<void, ApiError> note_consultation(DbConnection& c, const ChatRunnerContext& context,
                                                const ChatTurn& turn, std::string_view body) {
  auto consultation = TRY(find_consultation_by_turn(c, turn.id));
  if (!consultation || consultation->noted) return {};
  auto author = TRY(insert_participant(c, consultation->origin_id, "agent", consultation->sender_id));
  Json references = Json::array({{{"type", "consultation"},
                                  {"id", consultation->id},
                                  {"conversationId", consultation->exchange_id},
                                  {"agentId", consultation->recipient_id},
                                  {"agentName", turn.agent_name},
                                  {"turnId", turn.id}}});
  const std::string note =
      fmt::format("I consulted {}. The answer: {}", turn.agent_name, squash_text(body, kConsultationExcerpt));
  TRY(insert_message(c, context.service->account_id,
                     NewMessage{consultation->origin_id, author, consultation->note_message_id, note,
                                std::move(references), std::nullopt, turn.id}));
  return mark_consultation_noted(c, consultation->id);
}

// The message, the turn's end and a consultation's note are one
// transaction: either the person sees the reply and the turn is replied, or
// neither.
std::expected<void, ApiError> save_reply(const ChatRunnerContext& context, const ChatTurn& turn, std::string_view body) {
  return context.service->memory().write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto participant = TRY(insert_participant(c, turn.conversation_id, "agent", turn.agent_id));
    TRY(insert_message(c, context.service->account_id,
                       NewMessage{turn.conversation_id, participant, turn.reply_message_id, std::string(body),
                                  Json::array(), std::nullopt, turn.id}));
    const std::string now = now_timestamp();
    // Also clears the process fields set by the claim and a blocker left by an earlier attempt.
    TRY(from_database(c.execute(
        "UPDATE chat_turns SET state='replied', message='Replied.', blocker=NULL, runner_pid=NULL, "
        "runner_mark=NULL, ended_at=?1, updated_at=?1 WHERE id=?2",
        now, turn.id)));
    return note_consultation(c, context, turn, body);
  });
}

// Stores a proposal before the reply. A proposal that can't be saved is only logged and the reply
// still goes out; a reply that can't be saved ends the turn as failed.
void record_reply(const ChatRunnerContext& context, const ChatTurn& turn, const Replied& replied) {
  auto& store = context.service->store;
  if (replied.proposal) {
    // Other members of the stored work are kept and only the three below are replaced. A value
    // that is not an object is swapped for an empty one, since setting a member by key needs an
    // object.
    Json work = json_member(turn.manifest, "work");
    if (!work.is_object()) work = Json::object();
    work["status"] = "proposed";
    work["proposal"] = *replied.proposal;
    work["proposedAt"] = now_timestamp();
    if (auto saved = set_turn_work(store, turn.id, work); !saved) {
      append_chat_runner_log(context.chat_folder,
                             fmt::format("turn {} work proposal not saved: {}", turn.id, error_text(saved.error())));
    }
  }
  // The stored message is cut to kReplyBodyLimit bytes, but on failure finish_turn gets the uncut
  // text.
  if (auto saved = save_reply(context, turn, cut_utf8(replied.text, kReplyBodyLimit)); !saved) {
    append_chat_runner_log(context.chat_folder, fmt::format("turn {} reply not saved: {}", turn.id, error_text(saved.error())));
    [[maybe_unused]] auto ended = finish_turn(store, turn.id, "failed",
                                              "The reply could not be saved: " + saved.error().message, std::nullopt,
                                              replied.text);
    record_turn_activity(context, turn, "turn.failed", "failed");
    return;
  }
  append_chat_runner_log(context.chat_folder, fmt::format("turn {} replied", turn.id));
  record_turn_activity(context, turn, "turn.completed", "replied");
}

// Every finished turn but the curator's own brings an enabled review forward
// to at most two minutes away, and never pushes an earlier one back.
void nudge_curation(const ChatRunnerContext& context, const ChatTurn& turn) {
  if (json_member(json_member(turn.manifest, "tools"), "curator") == true) return;
  auto& memory = context.service->memory();
  [[maybe_unused]] auto nudged = memory.write([&](DbConnection& c) -> std::expected<void, ApiError> {
    const std::int64_t now_ms = system_now_ms();
    TRY(curation::read_curation_schedule(c, memory.account_id(), now_ms));
    const std::string due = format_timestamp(static_cast<std::uint64_t>(now_ms + kCurationNudgeMs));
    // With the time at 12:00, a review due at 12:30 or with no due time moves to 12:02, and one
    // due at 12:01 stays. The times are compared as text, so their format must sort in time order.
    // A schedule that is not enabled is left alone.
    TRY(from_database(c.execute(
        "UPDATE curation_schedule SET next_due_at=CASE WHEN next_due_at IS NULL OR next_due_at>?1 THEN ?1 ELSE "
        "next_due_at END,updated_at=?2 WHERE account_id=?3 AND enabled=1",
        due, now_timestamp(), memory.account_id())));
    return {};
  });
}

}  // namespace

// Here text[end] is the first byte left out. If it is a UTF-8 continuation byte (bits 10xxxxxx),
// the cut would split a character, so it moves back to that character's first byte. With 16383
// letters, a two-byte character and a limit of 16384, the cut moves from 16384 to 16383.
std::string cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

void record_turn_outcome(const ChatRunnerContext& context, const ChatTurn& turn, const TurnOutcome& outcome) {
  auto& store = context.service->store;
  if (auto* replied = std::get_if<Replied>(&outcome)) return record_reply(context, turn, *replied);
  if (auto* blocked = std::get_if<Blocked>(&outcome)) {
    append_chat_runner_log(context.chat_folder, fmt::format("turn {} blocked: {}", turn.id, blocked->failure.code));
    [[maybe_unused]] auto ended = finish_turn(store, turn.id, "blocked", blocked->failure.message,
                                              provider_failure_to_json(blocked->failure), blocked->partial);
    return record_turn_activity(context, turn, "turn.failed", "blocked");
  }
  if (auto* canceled = std::get_if<Canceled>(&outcome)) {
    [[maybe_unused]] auto ended = finish_turn(store, turn.id, "canceled", "Stopped by you before the agent finished.",
                                              std::nullopt, canceled->partial);
    // A stop is recorded under the same event as a failure; the last argument tells them apart.
    return record_turn_activity(context, turn, "turn.failed", "canceled");
  }
  // std::get throws if the outcome holds another type, so a new kind of TurnOutcome needs its own
  // branch above.
  const auto& failed = std::get<Failed>(outcome);
  append_chat_runner_log(context.chat_folder, fmt::format("turn {} failed: {}", turn.id, failed.message));
  [[maybe_unused]] auto ended = finish_turn(store, turn.id, "failed", failed.message, std::nullopt, failed.partial);
  record_turn_activity(context, turn, "turn.failed", "failed");
}

namespace {

// A store error is kept apart from an empty queue so that the loop tries the claim again and does
// not start a review while turns may be waiting.
enum class TurnPass { ran, none_queued, store_error };

TurnPass run_queued_turn(const ChatRunnerContext& context, std::uint32_t process_id, Clock& clock) {
  auto claimed = claim_turn(context, process_id);
  if (!claimed) {
    append_chat_runner_log(context.chat_folder, "store error: " + error_text(claimed.error()));
    // Keeps a store that goes on failing from being tried in a tight loop.
    clock.sleep_for(kStoreErrorWait);
    return TurnPass::store_error;
  }
  if (!*claimed) return TurnPass::none_queued;
  // The reference points into claimed, which lives until this function returns.
  const ChatTurn& turn = **claimed;
  append_chat_runner_log(context.chat_folder,
                         fmt::format("turn {} claimed ({}, agent {})", turn.id, turn.kind, turn.agent_id));
  record_turn_outcome(context, turn, execute_turn(context, turn, clock));
  // Runs after the outcome is recorded, whatever that outcome was.
  nudge_curation(context, turn);
  return TurnPass::ran;
}

}  // namespace

// A store error gives false too, after its two-second wait.
bool run_next_turn(const ChatRunnerContext& context, std::uint32_t process_id, Clock& clock) {
  return run_queued_turn(context, process_id, clock) == TurnPass::ran;
}

void run_chat_runner(const ChatRunnerContext& context, std::uint32_t process_id, const std::atomic<bool>& stop,
                     Clock& clock) {
  // Only one runner holds the lock, so a turn still running under another
  // process was left behind by a runner that died.
  if (auto orphaned = interrupt_orphaned_turns(context.service->store, static_cast<std::int64_t>(process_id)); orphaned && *orphaned > 0) {
    append_chat_runner_log(context.chat_folder,
                           fmt::format("{} turn(s) left running by an earlier runner marked interrupted", *orphaned));
  }
  // The runner may be the first of this version to open the profile (it
  // starts on its own for scheduled jobs), so it gives the review tables
  // this version's shape itself rather than wait for a window to.
  if (auto shaped = curation::create_curation_tables(context.service->memory()); !shaped) {
    append_chat_runner_log(context.chat_folder,
                           fmt::format("the review tables could not be brought up to date: {}", error_text(shaped.error())));
  }
  interrupt_orphaned_reviews(context, process_id);
  // Turns come first: a review is claimed only while no turn waits.
  while (!stop) {
    // After a turn or a store error the loop starts over, which reads the stop flag again before
    // the next claim.
    if (run_queued_turn(context, process_id, clock) != TurnPass::none_queued) continue;
    auto review = claim_review(context, process_id);
    if (!review) {
      // A turn queued during this sleep waits up to half a second.
      clock.sleep_for(kIdlePoll);
      continue;
    }
    append_chat_runner_log(context.chat_folder, fmt::format("review {} claimed ({})", review->id, review->trigger));
    // Runs on this same thread, so turns queued meanwhile wait until the review ends.
    run_curation_review(context, *review, clock);
  }
}

}  // namespace elvast::chat
