/*
 * Writes the curator's feed entries. Composing validates all its arguments first, then takes one
 * of three paths: answer the entry already made under the same processing key, refresh the active
 * entry for the same record and template, or make room and insert a new one. Dismissing changes an
 * entry's state and keeps its row. Both answer by reading the stored row back, and both count on
 * the caller's transaction to undo partial work when they return an error.
 */
#include "capabilities/feed_tools.h"

#include <array>
#include <fmt/format.h>

#include "core/json_member.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "feed/feed.h"
#include "memory/store/memory_record.h"

namespace elvast::capabilities {

using memory::from_database;

namespace {

// Record types that are single blocks within a page; feed_compose refuses them.
constexpr std::array<std::string_view, 10> kBlockTypes = {"paragraph", "heading", "bullet", "numbered", "checklist",
                                                          "quote",     "code",    "divider", "embed", "query"};
// The full set of arguments feed_compose accepts. One key outside it refuses the call, so a new
// argument must be added here too.
constexpr std::array<std::string_view, 8> kComposeMembers = {"recordId", "template", "reason", "conversationId",
                                                             "messageId", "turnId", "position", "processingKey"};
constexpr std::int64_t kMaxPosition = 999'999;
// Given to the first entry of a feed with no active ones. Later entries count down from it, 998
// and then 997, which puts the newest first.
constexpr std::int64_t kFirstPosition = 999;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

DbResult<std::string> first_text(const DbRow& row) { return row.text(0); }
DbResult<std::int64_t> first_integer(const DbRow& row) { return row.integer(0); }
// An aggregate such as min() over no rows still gives one row, holding NULL, so this reader has to
// accept null.
DbResult<std::optional<std::int64_t>> first_optional_integer(const DbRow& row) { return row.optional_integer(0); }

// {id, recordId, state, template} of a stored entry; 404 when it is gone.
std::expected<Json, ApiError> entry_answer(const memory::MemoryStore& store, DbConnection& connection,
                                           std::string_view entry_id, bool with_record) {
  // The columns arrive as id, record_id, template and state, and the indexes below follow that
  // order. Reading back within the same transaction shows the state as stored, so a repeated
  // processing key can answer "dismissed".
  auto row = TRY(from_database(query_optional(
      connection, "SELECT id,record_id,template,state FROM feed_entries WHERE id=? AND account_id=?",
      [](const DbRow& r) -> DbResult<std::array<std::string, 4>> {
        std::array<std::string, 4> columns;
        for (int i = 0; i < 4; ++i) {
          auto text = r.text(i);
          if (!text) return std::unexpected(std::move(text).error());
          columns[static_cast<std::size_t>(i)] = std::move(*text);
        }
        return columns;
      },
      entry_id, store.account_id())));
  if (!row) return std::unexpected(api_error(404, "That feed entry is gone."));
  Json answer{{"id", (*row)[0]}, {"state", (*row)[3]}};
  if (with_record) {
    answer["recordId"] = (*row)[1];
    answer["template"] = (*row)[2];
  }
  return answer;
}

// A reference to where the agent saw the reason: absent or null, else a
// lower-case UUID text.
std::expected<std::optional<std::string>, ApiError> evidence(const Json& arguments, std::string_view key) {
  const Json& value = json_member(arguments, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string() || !is_uuid_text(value.get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "Evidence references are UUIDs."));
  }
  return value.get<std::string>();
}

// None when absent or null, but an empty string is refused rather than taken as none. The size is
// counted in bytes, and the key is kept untrimmed because it is later compared exactly.
std::expected<std::optional<std::string>, ApiError> processing_key(const Json& arguments) {
  const Json& value = json_member(arguments, "processingKey");
  if (value.is_null()) return std::nullopt;
  if (!value.is_string() || value.get_ref<const std::string&>().empty() ||
      value.get_ref<const std::string&>().size() > kProcessingKeyBytes) {
    return std::unexpected(api_error(400, "A processing key is up to 200 characters."));
  }
  return value.get<std::string>();
}

// An absent reason becomes an empty string, which the refresh in feed_compose reads as "keep the
// old one". The length is checked before trimming, so surrounding spaces count towards the 300.
std::expected<std::string, ApiError> feed_reason(const Json& arguments) {
  const Json& value = json_member(arguments, "reason");
  if (value.is_null()) return std::string();
  if (!value.is_string() || char_count(value.get_ref<const std::string&>()) > kFeedReasonChars) {
    return std::unexpected(api_error(400, "A reason is up to 300 characters."));
  }
  return trim_unicode(value.get_ref<const std::string&>());
}

// The position of a new entry: the one asked for when it is an integer in
// range, else just before the first active entry.
std::expected<std::int64_t, ApiError> new_position(const memory::MemoryStore& store, DbConnection& connection,
                                                   const Json& arguments) {
  const Json& asked = json_member(arguments, "position");
  // A large unsigned value is compared while still unsigned, so the conversion to a signed number
  // cannot change it. An unusable position is no error: -1, 1000000 or "3" all fall through to the
  // default below.
  if (asked.is_number_integer() && !(asked.is_number_unsigned() && asked.get<std::uint64_t>() > kMaxPosition)) {
    const auto position = asked.get<std::int64_t>();
    if (position >= 0 && position <= kMaxPosition) return position;
  }
  auto smallest = TRY(from_database(
      query_optional(connection, "SELECT min(position) FROM feed_entries WHERE account_id=? AND state='active'",
                     first_optional_integer, store.account_id())));
  // The outer optional is "no row", the inner one a NULL minimum; both mean there are no active
  // entries. With a smallest position of 999 the new entry gets 998. This result is not held to
  // the range for requested positions, so after 0 comes -1.
  if (!smallest || !*smallest) return kFirstPosition;
  return **smallest - 1;
}

// Makes room for one more entry: prunes 50 inactive ones at 500 entries and
// refuses while 500 are active.
std::expected<void, ApiError> make_room(const memory::MemoryStore& store, DbConnection& connection) {
  auto total = TRY(from_database(query_optional(connection, "SELECT count(*) FROM feed_entries WHERE account_id=?",
                                                first_integer, store.account_id())));
  // The total counts entries in every state, so below 500 rows nothing is deleted.
  if (total.value_or(0) < kFeedEntriesBeforePruning) return {};
  // Removes the inactive entries left untouched longest. With 480 active and 20 inactive, all 20
  // go and the active check below passes. A pruned entry takes its processing key with it, so that
  // key would then make a new entry.
  TRY(from_database(connection.execute(
      "DELETE FROM feed_entries WHERE id IN (SELECT id FROM feed_entries WHERE account_id=? AND state<>'active' "
      "ORDER BY updated_at LIMIT 50)",
      store.account_id())));
  auto active = TRY(from_database(
      query_optional(connection, "SELECT count(*) FROM feed_entries WHERE account_id=? AND state='active'",
                     first_integer, store.account_id())));
  if (active.value_or(0) >= kFeedEntriesBeforePruning) {
    return std::unexpected(api_error(413, "The feed holds 500 entries. Dismiss some first."));
  }
  return {};
}

}  // namespace

// Takes the arguments by value because it fills in defaults from the context before checking them.
ToolResult feed_compose(const memory::MemoryStore& store, DbConnection& connection, const ToolContext& context,
                        Json arguments) {
  if (arguments.is_object()) {
    // A curation review calls under its run's id, which names no chat turn:
    // its entries point at the conversation and message the curator names.
    if (!arguments.contains("turnId") && context.turn_id && is_uuid_text(*context.turn_id)) {
      arguments["turnId"] = *context.turn_id;
    }
    // An explicit null counts as present, so the curator can leave a reference empty by sending
    // null. A default taken from the context still goes through the same UUID check below as one
    // the curator sent.
    if (!arguments.contains("conversationId") && context.conversation_id) {
      arguments["conversationId"] = *context.conversation_id;
    }
  }
  // Starts false for anything but an object, so the member lookups further down only ever see an
  // object with known keys.
  bool known_members = arguments.is_object();
  if (known_members) {
    for (const auto& [key, value] : arguments.items()) known_members = known_members && one_of(kComposeMembers, key);
  }
  if (!known_members) {
    return std::unexpected(api_error(400, "Compose a feed entry from a record: template, reason and its evidence."));
  }

  const Json& record_id = json_member(arguments, "recordId");
  const memory::MemoryRecord record = TRY(memory::require_record(
      store, connection, record_id.is_string() ? record_id.get_ref<const std::string&>() : std::string_view()));
  if (!record.is_live()) {
    return std::unexpected(api_error(409, "This record is in the trash; restore it before showing it in the feed."));
  }
  if (one_of(kBlockTypes, record.type)) {
    return std::unexpected(api_error(400, "Show a page, note or folder in the feed, not a single block."));
  }
  const Json& template_value = json_member(arguments, "template");
  // A template that is missing or not text becomes "note", but an unknown text such as "poster" is
  // refused.
  const std::string template_name = template_value.is_string() ? template_value.get<std::string>() : "note";
  if (!one_of(feed::kFeedTemplates, template_name)) {
    return std::unexpected(
        api_error(400, "Templates are note, decision, document, progress, artifact, question."));
  }
  // All remaining arguments are checked before the first write, so a bad one is reported without
  // touching the feed.
  const std::string reason = TRY(feed_reason(arguments));
  const auto conversation_id = TRY(evidence(arguments, "conversationId"));
  const auto message_id = TRY(evidence(arguments, "messageId"));
  const auto turn_id = TRY(evidence(arguments, "turnId"));
  const auto key = TRY(processing_key(arguments));

  // Comes before the search for an active entry so that a repeated call changes nothing, even if
  // its entry was dismissed since. The record checks above still apply to the repeat.
  if (key) {
    // The same key answers the entry it made, whatever became of it.
    auto existing = TRY(from_database(query_optional(
        connection, "SELECT id FROM feed_entries WHERE account_id=? AND processing_key=?", first_text,
        store.account_id(), *key)));
    if (existing) return entry_answer(store, connection, *existing, true);
  }
  // Looking here first keeps one active entry per record and template; the same record may still
  // appear under another template.
  auto active = TRY(from_database(query_optional(
      connection,
      "SELECT id FROM feed_entries WHERE account_id=? AND record_id=? AND template=? AND state='active'",
      first_text, store.account_id(), record.id, template_name)));
  const std::string now = now_timestamp();
  if (active) {
    // An empty reason and null references keep what is stored, while source_revision always moves
    // to the record's current one, which clears "changedSince" in the listing. The position and
    // processing key of this call are not stored. The reason is bound twice, once for the test and
    // once for the value.
    TRY(from_database(connection.execute(
        "UPDATE feed_entries SET source_revision=?,reason=CASE WHEN ?<>'' THEN ? ELSE reason END,"
        "conversation_id=COALESCE(?,conversation_id),message_id=COALESCE(?,message_id),turn_id=COALESCE(?,turn_id),"
        "revision=?,updated_at=? WHERE id=?",
        record.revision, reason, reason, conversation_id, message_id, turn_id, new_uuid_string(), now, *active)));
    return entry_answer(store, connection, *active, true);
  }
  // Only a new row needs room, so a refresh still works when the feed is full.
  TRY(make_room(store, connection));
  const std::int64_t position = TRY(new_position(store, connection, arguments));
  const std::string entry_id = new_uuid_string();
  // The state is a literal, so 16 columns take 15 bound values; keep the two lists in step when
  // adding a column. One timestamp serves as both created_at and updated_at.
  TRY(from_database(connection.execute(
      "INSERT INTO feed_entries(id,account_id,curator_id,record_id,source_revision,conversation_id,message_id,"
      "turn_id,template,reason,position,state,processing_key,revision,created_at,updated_at) VALUES "
      "(?,?,?,?,?,?,?,?,?,?,?,'active',?,?,?,?)",
      entry_id, store.account_id(), context.agent_id, record.id, record.revision, conversation_id, message_id,
      turn_id, template_name, reason, position, key, new_uuid_string(), now, now)));
  return entry_answer(store, connection, entry_id, true);
}

ToolResult feed_dismiss(const memory::MemoryStore& store, DbConnection& connection, const Json& arguments) {
  const auto id = text_arg(arguments, "id");
  if (!id) return std::unexpected(api_error(400, "Name the entry by its ID."));
  auto found = TRY(from_database(query_optional(
      connection, "SELECT revision FROM feed_entries WHERE id=? AND account_id=?", first_text, *id,
      store.account_id())));
  // This lookup is what ties the entry to the account, since the update below goes by id alone.
  if (!found) return std::unexpected(api_error(404, "That feed entry is gone."));
  // The row stays, so its processing key keeps answering until it is pruned. Dismissing an entry
  // again succeeds and gives it a new revision and time.
  TRY(from_database(connection.execute("UPDATE feed_entries SET state=?,revision=?,updated_at=? WHERE id=?",
                                       "dismissed", new_uuid_string(), now_timestamp(), *id)));
  return entry_answer(store, connection, *id, false);
}

}  // namespace elvast::capabilities
