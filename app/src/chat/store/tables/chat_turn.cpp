/*
 * Reads turn rows into `ChatTurn` values, shows them as JSON and writes back their state, usage
 * and manifest. Lookups go through `chat_turn_from_row`, which forgives damaged JSON but not an
 * unreadable column. Manifest changes load the turn, take the manifest as an object, change a
 * member and write the whole text back inside one write transaction, so no other change is lost in
 * between. The remaining writes set columns directly by turn id and succeed even when no row
 * matches.
 */
#include "chat/store/tables/chat_turn.h"

#include <algorithm>

#include "chat/store/tables/chat_json.h"
#include "core/json_member.h"
#include "core/json_writer.h"
#include "core/store_failures.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

bool is_active_turn_state(std::string_view state) { return state == "queued" || state == "running"; }

// Expects the full row, as both queries here select it; `account_id` and `runner_mark` are not
// carried over. The first column that fails to read ends the conversion with its error, and the
// half-filled turn is dropped.
DbResult<ChatTurn> chat_turn_from_row(const DbRow& row) {
  ChatTurn t;
  for (auto [name, field] :
       {std::pair{"id", &t.id}, {"conversation_id", &t.conversation_id}, {"kind", &t.kind},
        {"agent_id", &t.agent_id}, {"agent_name", &t.agent_name}, {"state", &t.state}, {"message", &t.message},
        {"reply_message_id", &t.reply_message_id}, {"prompt", &t.prompt}, {"system", &t.system},
        {"created_at", &t.created_at}, {"updated_at", &t.updated_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  for (auto [name, field] :
       {std::pair{"request_message_id", &t.request_message_id}, {"model", &t.model}, {"effort", &t.effort},
        {"partial", &t.partial}, {"started_at", &t.started_at}, {"ended_at", &t.ended_at}}) {
    auto value = row.optional_text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  auto manifest = row.text("manifest");
  if (!manifest) return std::unexpected(std::move(manifest).error());
  // Damaged text becomes null instead of failing the row, so one bad manifest does not hide the
  // turn or the list it is in.
  t.manifest = parse_json_or(*manifest, nullptr);
  auto usage = row.text("usage");
  if (!usage) return std::unexpected(std::move(usage).error());
  t.usage = parse_json_or(*usage, nullptr);
  auto blocker = row.optional_text("blocker");
  if (!blocker) return std::unexpected(std::move(blocker).error());
  if (*blocker) {
    // The discarded value marks the failure because null is itself valid JSON: unreadable text
    // leaves the blocker unset, while the stored text null would give a blocker that is present
    // and null.
    if (auto parsed = parse_json_or(**blocker, Json::value_t::discarded); !parsed.is_discarded()) {
      t.blocker = std::move(parsed);
    }
  }
  auto pid = row.optional_integer("runner_pid");
  if (!pid) return std::unexpected(std::move(pid).error());
  t.runner_pid = *pid;
  auto attempts = row.integer("attempts");
  if (!attempts) return std::unexpected(std::move(attempts).error());
  t.attempts = *attempts;
  return t;
}

std::expected<ChatTurn, ApiError> find_turn(DbConnection& connection, std::string_view account,
                                            std::string_view turn_id) {
  auto found = TRY(from_database(query_optional(
      connection, "SELECT * FROM chat_turns WHERE id=?1 AND account_id=?2", chat_turn_from_row, turn_id, account)));
  if (!found) return std::unexpected(api_error(404, "That turn is not in your account."));
  return std::move(*found);
}

std::expected<ChatTurn, ApiError> find_turn_locked(const ChatStore& store, std::string_view turn_id) {
  return store.memory->read([&](DbConnection& c) { return find_turn(c, store.account_id, turn_id); });
}

std::expected<std::vector<ChatTurn>, ApiError> recent_conversation_turns(DbConnection& connection,
                                                                         std::string_view account,
                                                                         std::string_view conversation_id,
                                                                         std::int64_t limit) {
  // Descending order lets LIMIT keep the newest turns; the reversal below then puts the oldest
  // first. With b and a inserted in that order at one time, and an older turn old, the query
  // yields a, b, old and the caller gets old, b, a; with a limit of 1 just a is left.
  auto turns = TRY(from_database(query_rows(connection,
                                            "SELECT * FROM chat_turns WHERE conversation_id=?1 AND account_id=?2 "
                                            "ORDER BY created_at DESC, rowid DESC LIMIT ?3",
                                            chat_turn_from_row, conversation_id, account, limit)));
  std::reverse(turns.begin(), turns.end());
  return turns;
}

namespace {

// Anything but an array counts as 0, a missing member included. size() alone would count an
// object's members.
std::int64_t array_size(const Json& value) { return value.is_array() ? static_cast<std::int64_t>(value.size()) : 0; }

}  // namespace

// Leaves out the prompt, system text, partial answer and runner id, and gives the manifest's
// sources and omissions as counts instead of their contents. A null manifest still gives a
// complete object, with its manifest members null and the two counts 0.
Json turn_json(const ChatTurn& turn) {
  const Json& manifest = turn.manifest;
  Json context = {{"agentRevision", json_member(manifest, "agentRevision")},
                  {"canvasId", json_member(manifest, "canvasId")},
                  {"canvasRevision", json_member(manifest, "canvasRevision")},
                  {"totals", json_member(manifest, "totals")},
                  {"sources", array_size(json_member(manifest, "sources"))},
                  {"omissions", array_size(json_member(manifest, "omissions"))}};
  // The row has a reply id from its insertion on (the column is NOT NULL), so the id is shown only
  // once the state is replied.
  return {{"id", turn.id},
          {"conversationId", turn.conversation_id},
          {"kind", turn.kind},
          {"agentId", turn.agent_id},
          {"agentName", turn.agent_name},
          {"state", turn.state},
          {"message", turn.message},
          {"active", is_active_turn_state(turn.state)},
          {"requestMessageId", json_or_null(turn.request_message_id)},
          {"replyMessageId", turn.state == "replied" ? Json(turn.reply_message_id) : Json(nullptr)},
          {"model", json_or_null(turn.model)},
          {"effort", json_or_null(turn.effort)},
          {"usage", turn.usage},
          {"blocker", turn.blocker.value_or(nullptr)},
          {"attempts", turn.attempts},
          {"work", json_member(manifest, "work")},
          {"context", std::move(context)},
          {"createdAt", turn.created_at},
          {"updatedAt", turn.updated_at},
          {"startedAt", json_or_null(turn.started_at)},
          {"endedAt", json_or_null(turn.ended_at)}};
}

// Hands out a copy, so a change takes effect only when the caller stores it. Reading null as {}
// means the next write replaces an unreadable stored text; an array or a plain value is refused
// and stays as it is.
std::expected<Json, ApiError> manifest_object(const ChatTurn& turn) {
  if (turn.manifest.is_null()) return Json::object();
  if (!turn.manifest.is_object()) {
    return std::unexpected(store_failure("the turn's manifest is not an object"));
  }
  return turn.manifest;
}

// Takes the connection so that it can run in the write transaction that read the manifest: the
// whole text is replaced, so a copy read earlier would undo changes made since.
std::expected<void, ApiError> store_manifest(DbConnection& connection, std::string_view turn_id,
                                             const Json& manifest) {
  TRY(from_database(connection.execute("UPDATE chat_turns SET manifest=?1 WHERE id=?2", write_json_lossy(manifest), turn_id)));
  return {};
}

std::expected<void, ApiError> set_turn_state(const ChatStore& store, std::string_view turn_id, std::string_view state,
                                             std::string_view message) {
  // Leaves `ended_at`, the runner columns and the blocker untouched; `finish_turn` is the write
  // that settles those.
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(from_database(c.execute("UPDATE chat_turns SET state=?1, message=?2, updated_at=?3 WHERE id=?4", state,
                                message, now_timestamp(), turn_id)));
    return {};
  });
}

namespace {

// Rewrites the manifest's `work` member; with `from`, only while the stored
// record's status is one of them.
std::expected<void, ApiError> write_turn_work(const ChatStore& store, std::string_view turn_id, const Json& work,
                                              std::optional<std::initializer_list<std::string_view>> from,
                                              std::string_view refusal) {
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto turn = TRY(find_turn(c, store.account_id, turn_id));
    Json manifest = TRY(manifest_object(turn));
    if (from) {
      // A manifest without work, or with a status that is no string, is refused. The type is
      // tested first because get_ref throws on a mismatch. With `from` holding just proposed, a
      // stored proposed passes and a stored started answers 409.
      const Json& status = json_member(json_member(manifest, "work"), "status");
      if (!status.is_string() || std::ranges::find(*from, status.get_ref<const std::string&>()) == from->end()) {
        return std::unexpected(api_error(409, std::string(refusal)));
      }
    }
    manifest["work"] = work;
    TRY(from_database(c.execute("UPDATE chat_turns SET manifest=?1, updated_at=?2 WHERE id=?3", write_json_lossy(manifest),
                                now_timestamp(), turn_id)));
    return {};
  });
}

}  // namespace

std::expected<void, ApiError> set_turn_work(const ChatStore& store, std::string_view turn_id, const Json& work) {
  return write_turn_work(store, turn_id, work, std::nullopt, {});
}

std::expected<void, ApiError> move_turn_work(const ChatStore& store, std::string_view turn_id, const Json& work,
                                             std::initializer_list<std::string_view> from, std::string_view refusal) {
  return write_turn_work(store, turn_id, work, from, refusal);
}

std::expected<void, ApiError> set_turn_usage(const ChatStore& store, std::string_view turn_id, const Json& usage) {
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    TRY(from_database(c.execute("UPDATE chat_turns SET usage=?1, updated_at=?2 WHERE id=?3", write_json_lossy(usage),
                                now_timestamp(), turn_id)));
    return {};
  });
}

std::expected<void, ApiError> finish_turn(const ChatStore& store, std::string_view turn_id, std::string_view state,
                                          std::string_view message, const std::optional<Json>& blocker,
                                          const std::optional<std::string>& partial) {
  std::optional<std::string> blocker_text;
  if (blocker) blocker_text = write_json_lossy(*blocker);
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    // COALESCE keeps the stored partial on NULL only: an empty string is a value and replaces it.
    // The end and the update share one timestamp, and clearing the runner columns leaves the row
    // with no claimer.
    TRY(from_database(c.execute(
        "UPDATE chat_turns SET state=?1, message=?2, blocker=?3, partial=COALESCE(?4, partial), "
        "runner_pid=NULL, runner_mark=NULL, ended_at=?5, updated_at=?5 WHERE id=?6",
        state, message, blocker_text, partial, now_timestamp(), turn_id)));
    return {};
  });
}

std::expected<void, ApiError> record_delivery_input(const ChatStore& store, std::string_view turn_id,
                                                    std::string_view prompt, const std::optional<Json>& delegation) {
  const auto characters = static_cast<std::int64_t>(char_count(prompt));
  // Adding 3 before dividing rounds up: 5 characters give 8 / 4 = 2, and an empty prompt gives 3 /
  // 4 = 0.
  Json input = {{"prompt", prompt},
                {"characters", characters},
                {"estimatedTokens", (characters + 3) / 4},
                {"submittedToProvider", false}};
  return store.memory->write([&](DbConnection& c) -> std::expected<void, ApiError> {
    auto turn = TRY(find_turn(c, store.account_id, turn_id));
    Json manifest = TRY(manifest_object(turn));
    manifest["deliveryInput"] = input;
    // Without a new delegation the one already in the manifest stays.
    if (delegation) manifest["delegation"] = *delegation;
    return store_manifest(c, turn_id, manifest);
  });
}

}  // namespace elvast::chat
