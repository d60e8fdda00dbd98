/*
 * Takes a queued review from claim to recorded end. A claim marks the row as running under this
 * process and returns it. The run then passes a chain of checks, gathers the evidence, lets the
 * curator work through ChatGPT rounds with its tools, and turns the rounds' result into a state, a
 * message and outputs. The `curation_runs` row is the state shared with everyone else: a cancel is
 * noticed by reading it again while the rounds run. Reviews whose claimer is gone are closed
 * separately, without moving the cursor.
 */
#include "chat/runner/curation_review.h"

#include <fmt/format.h>

#include "capabilities/capability_table.h"
#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/chatgpt_status.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/context/turn_context.h"
#include "chat/runner/chatgpt_rounds.h"
#include "chat/store/tables/running_claims.h"
#include "chat/store/tables/tool_calls.h"
#include "core/json_member.h"
#include "core/text.h"
#include "curation/curation_evidence.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"
#include "platform/process_identity.h"

namespace elvast::chat {
namespace {

using memory::from_database;

// Bounds the curator's closing text, which becomes both the row's message and its log line;
// failure and cancel messages are not cut.
constexpr std::size_t kReviewMessageLimit = 1200;

// Comes last in the system text. The closing lines it asks for are what `review_end` stores as the
// run's message. A hex escape swallows every hex digit after it, so the escaped quote works here
// only because "uncertain" starts with "u"; a word starting with a to f would need the literal
// split.
constexpr std::string_view kReviewText =
    "## Your review\n"
    "You are reviewing what changed since your last review, as the curator of the person's Memory. Evidence is "
    "below: new messages of the conversations you take part in, and Memory changes by others. Do, with the tools:\n"
    "1. Save explicit facts and decisions the person stated (what they decided, chose, prefer or asked to remember) "
    "as notes in the project they belong to (memory.list and memory.search find the project folder; make a folder "
    "only when the person named a new project). Say in each note where it came from, in one line. Do not save "
    "guesses or your own interpretations as facts; if something is uncertain, say so in the note's text with the "
    "word \xe2\x80\x9cuncertain\xe2\x80\x9d.\n"
    "2. Keep records linked: a decision links to the brief or page it affects (memory.link, type decision or "
    "source).\n"
    "3. Compose the feed: for each useful record (a new decision, a document to read or continue, progress worth "
    "noticing, an open question) call feed.compose with the template, a one-line reason and the conversation and "
    "message it comes from. Dismiss entries that no longer matter. Keep the feed short: the few things worth the "
    "person's attention.\n"
    "4. Never rewrite the person's own text. If a record of theirs contradicts a later statement, add a note or a "
    "block saying so rather than changing it.\n"
    "When there is nothing worth saving, do nothing and say so. End with two or three plain lines on what you did "
    "(naming records), for the review log.";

// Heads the prompt, not the system text; its final newline puts the evidence on a line of its own.
constexpr std::string_view kEvidenceIntro =
    "Review this evidence (since your last review; message and record IDs are for the tools' evidence fields):\n";

// Puts the shared tools contract first, then the curator's own instructions, the tool list and the
// review's task. An offered name that the capability table does not know gets no line.
std::string review_system_text(std::string_view instructions, const std::vector<std::string>& offered) {
  std::string text = fmt::format("{}\n\nYou are the curator of the person's Memory.\n\n## Your instructions\n{}\n",
                                 kToolsContract, instructions);
  text += "\n## Memory tools\n";
  for (const auto& name : offered) {
    if (const auto* capability = capabilities::find_capability(name)) {
      text += memory_tool_line(capability->name, capability->access, capability->description);
    }
  }
  text += "\n";
  text += kReviewText;
  return text;
}

// What the review's recorded tool calls touched and put in the feed, in call
// order; an unreadable record reads as no calls.
std::pair<Json, Json> recorded_effects(memory::MemoryStore& store, std::string_view run_id) {
  Json touched = Json::array();
  Json feed = Json::array();
  auto calls = list_tool_calls(store, run_id);
  if (!calls) return {touched, feed};
  for (const auto& call : *calls) {
    // Entries are appended as they come, so a record touched by two calls is listed twice.
    const Json& entries = json_member(call, "touched");
    if (entries.is_array()) {
      for (const auto& entry : entries) touched.push_back(entry);
    }
    // Touched records count whatever state the call ended in, but a feed entry counts only when
    // its call is "done", since its result is what gets listed.
    if (json_member(call, "name") == "feed.compose" && json_member(call, "state") == "done") {
      feed.push_back(json_member(call, "result"));
    }
  }
  return {touched, feed};
}

// Holds the last four arguments of `finish_curation_run`. Ends that give no usage store an empty
// object through the default.
struct ReviewEnd {
  std::string state;
  std::string message;
  Json outputs;
  Json usage = Json::object();
};

// Turns each way the rounds can end into what the row will say, with the covered evidence kept in
// all of them. The last line takes whatever is left to be `RoundsFailed`, and `std::get` throws on
// anything else, so a new kind of result needs its own branch above it.
ReviewEnd review_end(memory::MemoryStore& store, std::string_view run_id, const Json& covered,
                     const RoundsResult& result) {
  if (const auto* done = std::get_if<RoundsDone>(&result)) {
    std::string message = squash_text(done->text, kReviewMessageLimit);
    if (message.empty()) message = "Reviewed; nothing to save.";
    // Effects come from the recorded calls, not from what the curator says it did. The other ends
    // list no effects, even if calls had run before them.
    auto [touched, feed] = recorded_effects(store, run_id);
    return {"done", std::move(message),
            Json{{"covered", covered}, {"touched", std::move(touched)}, {"feed", std::move(feed)},
                 {"calls", done->tool_calls}},
            done->usage};
  }
  if (std::holds_alternative<RoundsCanceled>(result)) {
    return {"canceled", "Stopped before the review finished.", Json{{"covered", covered}}};
  }
  if (const auto* blocked = std::get_if<RoundsBlocked>(&result)) {
    return {"failed", blocked->failure.message,
            Json{{"covered", covered}, {"blocker", provider_failure_to_json(blocked->failure)}}};
  }
  return {"failed", std::get<RoundsFailed>(result).message, Json{{"covered", covered}}};
}

}  // namespace

// The cursor is left alone here, which is what lets the interrupted message promise that the next
// review covers the same changes.
void interrupt_orphaned_reviews(const ChatRunnerContext& context, std::uint32_t process_id) {
  auto& store = context.service->memory();
  [[maybe_unused]] auto marked = store.write([&](DbConnection& c) -> std::expected<void, ApiError> {
    const auto running = TRY(from_database(read_running_claims(c, "curation_runs", store.account_id())));
    const std::string now = now_timestamp();
    for (const auto& run : running) {
      // The id alone is not enough, because the system can give a dead runner's id to a new
      // process; the start mark in the claim tells the two apart.
      if (!claim_is_orphaned(run.claim, static_cast<std::int64_t>(process_id))) continue;
      TRY(from_database(c.execute(
          "UPDATE curation_runs SET state='interrupted',message=?1,runner_pid=NULL,runner_mark=NULL,ended_at=?2,"
          "updated_at=?2 WHERE id=?3",
          kInterruptedReviewMessage, now, run.id)));
    }
    return {};
  });
}

// Picking the row and marking it as running belong in one write; in two, another runner could pick
// the same row in between.
std::optional<curation::CurationRun> claim_review(const ChatRunnerContext& context, std::uint32_t process_id) {
  auto& store = context.service->memory();
  auto claimed = store.write([&](DbConnection& c) -> std::expected<std::optional<curation::CurationRun>, ApiError> {
    auto id = TRY(from_database(query_optional(
        c, "SELECT id FROM curation_runs WHERE account_id=?1 AND state='queued' ORDER BY created_at LIMIT 1",
        [](const DbRow& row) { return row.text(0); }, store.account_id())));
    // An empty queue is a success without a value; the caller gets the same empty answer for it as
    // for a failed claim.
    if (!id) return std::nullopt;
    const std::string now = now_timestamp();
    // `COALESCE` keeps the first start: a row started at 10:00 and claimed again at 11:00 would
    // keep 10:00, while `updated_at` and `attempts` move on.
    TRY(from_database(c.execute(
        "UPDATE curation_runs SET state='running',message='Reviewing what changed.',runner_pid=?1,runner_mark=?2,"
        "attempts=attempts+1,started_at=COALESCE(started_at,?3),updated_at=?3 WHERE id=?4",
        static_cast<std::int64_t>(process_id), process_start_mark(process_id), now, *id)));
    // Read after the update, so that the returned run already says "running" and carries the new
    // attempt count.
    return TRY(from_database(
        query_optional(c, "SELECT * FROM curation_runs WHERE id=?1", curation::read_curation_run_row, *id)));
  });
  // A failed claim is tried again at the next idle poll.
  if (!claimed) return std::nullopt;
  return std::move(*claimed);
}

void finish_curation_run(const ChatRunnerContext& context, const curation::CurationRun& run, std::string_view state,
                         std::string_view message, const Json& outputs, const Json& usage) {
  auto& store = context.service->memory();
  [[maybe_unused]] auto ended = store.write([&](DbConnection& c) -> std::expected<void, ApiError> {
    const std::string now = now_timestamp();
    TRY(from_database(c.execute(
        "UPDATE curation_runs SET state=?1,message=?2,outputs=?3,usage=?4,runner_pid=NULL,runner_mark=NULL,"
        "ended_at=?5,updated_at=?5 WHERE id=?6",
        state, message, outputs.dump(), usage.dump(), now, run.id)));
    // The cursor moves in the same write that ends the run, up to the bounds the run was claimed
    // with, not up to whatever has arrived since.
    if (state == "done") {
      // The first done review inserts the row; later ones raise each number on its own. A cursor
      // at memory 120 and chat 40, met by a run that ends at 70 and 90, becomes 120 and 90.
      TRY(from_database(c.execute(
          "INSERT INTO curation_cursor(account_id,memory_seq,chat_seq,updated_at) VALUES (?1,?2,?3,?4) "
          "ON CONFLICT(account_id) DO UPDATE SET memory_seq=max(memory_seq,excluded.memory_seq),"
          "chat_seq=max(chat_seq,excluded.chat_seq),updated_at=excluded.updated_at",
          store.account_id(), run.memory_upto, run.chat_upto, now)));
    }
    return {};
  });
  append_chat_runner_log(context.chat_folder, fmt::format("review {} {}: {}", run.id, state, message));
}

// Stops reading the row once the flag is up. A row that cannot be read counts as not cancelled, so
// a passing store error does not stop the review.
bool poll_review_cancel(std::atomic<bool>& cancel, memory::MemoryStore& store, std::string_view run_id) {
  if (cancel) return true;
  auto run = curation::get_curation_run(store, run_id);
  if (run && run->state == "canceled") cancel = true;
  return cancel;
}

// The checks go from the curator's Canvas to the ChatGPT connection and come before the evidence,
// so a review that cannot run ends without a request to the model.
void run_curation_review(const ChatRunnerContext& context, const curation::CurationRun& run, Clock& clock) {
  auto& store = context.service->memory();
  // Ends the run with empty outputs, without even "covered", as no evidence has been gathered yet
  // when the checks fail.
  const auto fail = [&](std::string_view message) {
    finish_curation_run(context, run, "failed", message, Json::object(), Json::object());
  };
  const auto& agents = context.service->agents;
  if (!agents) return fail("The agent store is not available.");
  auto prepared = agents->prepare_context(run.curator_id, "reply");
  if (!prepared) return fail(fmt::format("The curator's Canvas could not be read: {}", prepared.error().message));
  auto access = agents->memory_access(run.curator_id);
  // Access that cannot be read ends the same way as access that is not "write".
  if (!access || *access != "write") {
    return fail("The curator's Canvas does not allow writing to Memory; allow it in Agents to run reviews.");
  }
  if (!context.chatgpt) return fail(chatgpt::chatgpt_error("storage").message);
  auto sessions = chatgpt::load_chatgpt_sessions(context.data_folder(), context.chatgpt);
  if (!sessions) return fail(sessions.error().message);
  auto status = chatgpt::chatgpt_provider_status(*sessions);
  if (!status) return fail(status.error().message);
  if (json_member(*status, "signedIn") != true) {
    return fail("ChatGPT is not connected; connect it in Server to run reviews.");
  }
  const Json& active = json_member(*status, "activeAccount");

  auto evidence = curation::build_curation_evidence(store, run);
  if (!evidence) return fail(evidence.error().message);
  // Ends as "done" rather than "failed", so the cursor still passes the span and the next review
  // does not go through it again.
  if (evidence->text.empty()) {
    return finish_curation_run(context, run, "done", "Nothing new to review.",
                               Json{{"covered", evidence->stats}, {"touched", Json::array()}, {"feed", Json::array()}},
                               Json::object());
  }

  // "write" can be given outright because the access check above has already turned away
  // everything else. The same list feeds the system text and the request, which keeps the two in
  // step.
  const auto offered = capabilities::offered_tool_names(capabilities::agent_tool_context(run.curator_id, "write", true));
  // The round carries the run's id, the same id under which `review_end` later looks up the
  // recorded tool calls.
  RoundsRequest request{.round = {run.id, run.curator_id, std::nullopt, std::nullopt, true},
                        .account_id = active.is_string() ? std::optional(active.get<std::string>()) : std::nullopt,
                        .model = run.model,
                        .effort = run.effort,
                        .instructions = review_system_text(prepared->instructions, offered),
                        .prompt = std::string(kEvidenceIntro) + evidence->text,
                        .offered = offered};
  std::atomic<bool> cancel = false;
  auto stop = [&] { return poll_review_cancel(cancel, store, run.id); };
  // The rounds must be over before `review_end` reads the recorded calls, or its lists would be
  // incomplete.
  auto end = review_end(store, run.id, evidence->stats, run_chatgpt_rounds(context, *sessions, request, stop, clock));
  finish_curation_run(context, run, end.state, end.message, end.outputs, end.usage);
}

}  // namespace elvast::chat
