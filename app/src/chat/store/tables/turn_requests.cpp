/*
 * Moves turns between states on behalf of the side that does not run them, and passes stop
 * requests through a table. Each change happens inside a store write, with the state checked in
 * the statement or read in the same write, so a decision is not made on an outdated row. Ending
 * orphans is the exception: it reads the claims first and then ends the turns one by one. A retry
 * first settles which ChatGPT account the turn belongs to and only then queues it.
 */
#include "chat/store/tables/turn_requests.h"

#include "chat/store/tables/chat_turn.h"
#include "chat/store/tables/running_claims.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"
#include "platform/process_identity.h"

namespace elvast::chat {

using memory::from_database;

// Adds a row on every call and does not look at the turn's state, so two stops before the runner
// looks give it "stop" twice.
std::expected<void, ApiError> request_turn_stop(const ChatStore& store, std::string_view turn_id) {
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(from_database(c.execute("INSERT INTO chat_turn_requests(turn_id, kind, created_at) VALUES(?1, ?2, ?3)",
                                turn_id, "stop", now_timestamp())));
    return {};
  });
}

std::expected<std::vector<std::string>, ApiError> take_turn_requests(const ChatStore& store, std::string_view turn_id) {
  // Reading and marking share one write, so two takers cannot receive the same row. With untaken
  // rows 4 and 7 the first call returns both kinds in that order and the next returns an empty
  // list.
  return store.memory->write([&](DbConnection& c) -> std::expected<std::vector<std::string>, ApiError> {
    auto rows = TRY(from_database(query_rows(
        c, "SELECT seq, kind FROM chat_turn_requests WHERE turn_id=?1 AND taken_at IS NULL ORDER BY seq",
        [](const DbRow& row) { return read_columns<std::int64_t, std::string>(row); }, turn_id)));
    std::vector<std::string> kinds;
    const std::string now = now_timestamp();
    for (auto& [seq, kind] : rows) {
      TRY(from_database(c.execute("UPDATE chat_turn_requests SET taken_at=?1 WHERE seq=?2", now, seq)));
      kinds.push_back(std::move(kind));
    }
    return kinds;
  });
}

std::expected<bool, ApiError> cancel_queued_turn(const ChatStore& store, std::string_view turn_id) {
  return store.memory->write([&](DbConnection& c) -> std::expected<bool, ApiError> {
    auto changed = TRY(from_database(c.execute(
        "UPDATE chat_turns SET state='canceled', message='Stopped before the agent answered.', runner_pid=NULL, "
        "runner_mark=NULL, ended_at=?1, updated_at=?1 WHERE id=?2 AND account_id=?3 AND state='queued'",
        now_timestamp(), turn_id, store.account_id)));
    // False covers a turn that is missing, belongs to another account or has already left the
    // queue; none of these is an error.
    return changed > 0;
  });
}

std::expected<std::int64_t, ApiError> interrupt_orphaned_turns(const ChatStore& store,
                                                               std::optional<std::int64_t> live_runner_pid) {
  auto running = TRY(store.memory->read(
      [&](DbConnection& c) { return from_database(read_running_claims(c, "chat_turns", store.account_id)); }));
  std::int64_t ended = 0;
  for (const auto& turn : running) {
    if (!claim_is_orphaned(turn.claim, live_runner_pid)) continue;
    // A failure here returns at once and the count is lost, but turns already ended stay ended.
    // The others are still "running", so a later call finds them again.
    TRY(finish_turn(store, turn.id, "interrupted", kOrphanedTurnMessage, std::nullopt, std::nullopt));
    ++ended;
  }
  return ended;
}

namespace {

// The ChatGPT account test of a retry; may bind the manifest to the account.
std::expected<void, ApiError> check_retry_account(DbConnection& c, const ChatStore& store, const ChatTurn& turn,
                                                  const std::optional<std::string>& selected) {
  // Only turns whose manifest names the provider "chatgpt" are tested; others pass whatever
  // account is selected.
  const Json& model = json_member(turn.manifest, "model");
  const Json& provider = json_member(model, "provider");
  if (!provider.is_string() || provider.get_ref<const std::string&>() != "chatgpt") return {};
  if (!selected) return std::unexpected(api_error(503, "Select a connected ChatGPT account before retrying."));
  const Json& recorded = json_member(model, "accountId");
  // With "A" recorded, selecting "A" passes without a write and selecting "B" is a 409.
  if (recorded.is_string()) {
    if (recorded.get_ref<const std::string&>() == *selected) return {};
    return std::unexpected(api_error(
        409, "Select the original ChatGPT account to retry this turn, or send a new message with the current account."));
  }
  // An attempt was already made under an account nobody recorded, so binding the selected one now
  // could attribute it wrongly. Only a turn with zero attempts goes on to be bound.
  if (turn.attempts != 0) {
    return std::unexpected(api_error(
        409, "This earlier attempt has no recorded ChatGPT account. Send a new message with the current account."));
  }
  Json manifest = TRY(manifest_object(turn));
  Json& bound = manifest["model"];
  if (!bound.is_object()) bound = Json::object();
  bound["accountId"] = *selected;
  bound["accountSelection"] = {{"source", "explicit-retry"}, {"at", now_timestamp()}};
  TRY(from_database(c.execute("UPDATE chat_turns SET manifest=?1 WHERE id=?2 AND account_id=?3",
                              write_json_lossy(manifest), turn.id, store.account_id)));
  return {};
}

}  // namespace

// The proposed work is removed in SQL, and json_valid is tested first because json_extract raises
// an error on malformed text; such a manifest is kept as it is. The attempts count is not reset.
std::expected<void, ApiError> requeue_turn(const ChatStore& store, std::string_view turn_id,
                                           const std::optional<std::string>& chatgpt_account) {
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto turn = TRY(find_turn(c, store.account_id, turn_id));
    const auto& s = turn.state;
    // A turn that is queued, running or replied is refused, so a second retry in a row gets the
    // 409.
    if (s != "failed" && s != "blocked" && s != "canceled" && s != "interrupted") {
      return std::unexpected(api_error(409, "This turn is no longer available to retry."));
    }
    // Must come before the update below: that statement edits the manifest as stored, and so keeps
    // the account this call may just have written.
    TRY(check_retry_account(c, store, turn, chatgpt_account));
    // Work proposed by a reply that was never saved belongs to that reply:
    // the retry answers afresh, and only its own proposal may start work.
    TRY(from_database(c.execute(
        "UPDATE chat_turns SET state='queued', message='Waiting for the agent.', blocker=NULL, runner_pid=NULL, "
        "runner_mark=NULL, ended_at=NULL, updated_at=?1, manifest=CASE WHEN json_valid(manifest) THEN CASE WHEN "
        "json_extract(manifest,'$.work.status')='proposed' THEN json_remove(manifest,'$.work') ELSE manifest END "
        "ELSE manifest END WHERE id=?2 AND account_id=?3",
        now_timestamp(), turn_id, store.account_id)));
    return {};
  });
}

}  // namespace elvast::chat
