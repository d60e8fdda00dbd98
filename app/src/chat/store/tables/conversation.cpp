/*
 * Keeps conversations, their participants and their bound agent in the database, with statements
 * run on a connection the caller passes in. Rows become structs through the mappers near the top,
 * and database errors pass through from_database to become ApiError. Functions that take only a
 * conversation id do not check the account, so a caller that must respect accounts looks the
 * conversation up with find_conversation first. Creating a conversation, changing its settings and
 * touch_conversation set a new revision; changing the agent or participants does not, so that
 * takes a separate touch.
 */
#include "chat/store/tables/conversation.h"

#include "chat/store/tables/chat_json.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {
using memory::from_database;

// Reads by column name, so the query must select all columns used here. Every column except
// settings is required to read without error; the first failure is returned in place of the
// conversation.
DbResult<Conversation> conversation_from_row(const DbRow& row) {
  Conversation c;
  // Writes to the target only after a successful read, and hands the error back so that the loop
  // below can stop.
  auto text = [&](std::string_view name, std::string& out) -> DbResult<void> {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    out = std::move(*value);
    return {};
  };
  for (auto [name, field] : {std::pair{"id", &c.id}, {"title", &c.title}, {"initial_title", &c.initial_title},
                             {"revision", &c.revision}, {"created_at", &c.created_at},
                             {"updated_at", &c.updated_at}, {"kind", &c.kind}}) {
    if (auto read = text(name, *field); !read) return std::unexpected(std::move(read).error());
  }
  auto writable = row.integer("writable");
  if (!writable) return std::unexpected(std::move(writable).error());
  c.writable = *writable != 0;
  // linked_id and origin_id are read as optionals, so a conversation without them still maps,
  // while a failed read is still an error.
  auto linked = row.optional_text("linked_id");
  if (!linked) return std::unexpected(std::move(linked).error());
  c.linked_id = std::move(*linked);
  auto origin = row.optional_text("origin_id");
  if (!origin) return std::unexpected(std::move(origin).error());
  c.origin_id = std::move(*origin);
  // Settings that cannot be fetched or read are an empty object; the row still reads.
  if (auto settings = row.text("settings")) c.settings = parse_json_or(*settings, Json::object());
  return c;
}

namespace {

// Reads by position, unlike conversation_from_row: the SELECT must list id, kind and actor_id in
// this order. All three are strings, so a swapped order would compile and quietly mix up the
// fields.
DbResult<ChatParticipant> participant_from_row(const DbRow& row) {
  auto columns = read_columns<std::string, std::string, std::string>(row);
  if (!columns) return std::unexpected(std::move(columns).error());
  // Bound by reference, so the moves below take the strings out of the columns without copying
  // them.
  auto& [id, kind, actor] = *columns;
  return ChatParticipant{std::move(id), std::move(kind), std::move(actor)};
}

// Row mapper for queries whose first selected column is the one text wanted, such as a title, an
// agent id or a participant id.
DbResult<std::string> first_text(const DbRow& row) { return row.text(0); }

}  // namespace

std::expected<Conversation, ApiError> find_conversation(DbConnection& connection, std::string_view account,
                                                        std::string_view id) {
  auto found = TRY(from_database(query_optional(connection,
                                                "SELECT * FROM chat_conversations WHERE id=?1 AND account_id=?2",
                                                conversation_from_row, id, account)));
  // The account is part of the WHERE clause, so a missing id and another account's id both arrive
  // here as no row and get the same answer.
  if (!found) return std::unexpected(api_error(404, "Conversation not found in your account."));
  return std::move(*found);
}

std::expected<void, ApiError> insert_conversation(DbConnection& connection, std::string_view account,
                                                  std::string_view id, std::string_view title, std::string_view kind,
                                                  bool writable, const std::optional<std::string>& origin_id) {
  // The limit is checked by counting first, so the count and the insert belong in one transaction
  // of the caller; otherwise another insert could come between them.
  auto count = TRY(from_database(query_optional(connection,
                                                "SELECT count(*) FROM chat_conversations WHERE account_id=?1",
                                                [](const DbRow& row) { return row.integer(0); }, account)));
  // At 999 conversations one more is accepted, which makes 1000; from then on each insert is
  // refused until one is deleted.
  if (count.value_or(0) >= kMaxConversations) {
    return std::unexpected(
        api_error(413, "Your conversation storage is full. Export and delete an old conversation first."));
  }
  // Taken once and bound as ?5 for both created_at and updated_at, so a new conversation has equal
  // times. ?3 likewise fills title and initial_title. Settings and linked_id are not named and
  // take their column defaults.
  const std::string now = now_timestamp();
  TRY(from_database(connection.execute(
      "INSERT INTO chat_conversations(id, account_id, title, initial_title, revision, created_at, updated_at, kind, "
      "writable, origin_id) VALUES(?1, ?2, ?3, ?3, ?4, ?5, ?5, ?6, ?7, ?8)",
      id, account, title, new_uuid_string(), now, kind, writable, origin_id)));
  return {};
}

// Only the last statement names the account; the others go by conversation id alone. Call this for
// a conversation already found in that account.
std::expected<void, ApiError> delete_conversation_rows(DbConnection& connection, std::string_view account,
                                                       std::string_view id) {
  // The order matters. Turn requests are found through chat_turns, so they go before the turns:
  // with the turns gone, the subquery would be empty and the requests would stay behind. A new
  // table with rows per conversation needs its own entry here, placed before any table it depends
  // on.
  static constexpr std::string_view kByConversation[] = {
      "DELETE FROM chat_messages WHERE conversation_id=?1",
      "DELETE FROM chat_turn_requests WHERE turn_id IN (SELECT id FROM chat_turns WHERE conversation_id=?1)",
      "DELETE FROM chat_turns WHERE conversation_id=?1",
      "DELETE FROM chat_jobs WHERE conversation_id=?1",
      "DELETE FROM chat_consultations WHERE origin_id=?1",
      "DELETE FROM chat_participants WHERE conversation_id=?1",
      "DELETE FROM chat_views WHERE conversation_id=?1",
      "DELETE FROM chat_agents WHERE conversation_id=?1",
  };
  // The first failure stops the loop and leaves the later statements unrun; undoing the earlier
  // ones is up to the caller's transaction.
  for (auto sql : kByConversation) TRY(from_database(connection.execute(sql, id)));
  TRY(from_database(connection.execute("DELETE FROM chat_conversations WHERE id=?1 AND account_id=?2", id, account)));
  return {};
}

std::expected<void, ApiError> update_conversation_settings(DbConnection& connection, std::string_view account,
                                                           std::string_view id, const Json& settings) {
  // Replaces the whole settings text and does not merge, so the caller passes the complete object.
  // An id that is not in the account changes no row and still returns success.
  TRY(from_database(connection.execute(
      "UPDATE chat_conversations SET settings=?1, revision=?2, updated_at=?3 WHERE id=?4 AND account_id=?5",
      write_json_lossy(settings), new_uuid_string(), now_timestamp(), id, account)));
  return {};
}

std::expected<void, ApiError> touch_conversation(DbConnection& connection, std::string_view id) {
  // As with the settings update, an unknown id changes nothing and is not reported.
  TRY(from_database(connection.execute("UPDATE chat_conversations SET revision=?1, updated_at=?2 WHERE id=?3",
                                       new_uuid_string(), now_timestamp(), id)));
  return {};
}

std::expected<std::string, ApiError> validate_conversation_title(const Json* title) {
  const auto refused = [] {
    return std::unexpected(api_error(400, "Use a conversation title between 1 and 200 characters."));
  };
  // The pointer is tested before it is used, so an absent title gets the same 400 as one of the
  // wrong type. The string check must come before get_ref, which throws on a type mismatch.
  if (!title || !title->is_string()) return refused();
  const auto& sent = title->get_ref<const std::string&>();
  std::string trimmed = trim_unicode(sent);
  // Emptiness is judged on the trimmed text but length on the text as sent: 199 letters with two
  // trailing spaces count as 201 and are refused, although the trimmed title would fit.
  if (trimmed.empty() || char_count(sent) > kMaxTitleChars) return refused();
  return trimmed;
}

std::expected<std::optional<std::string>, ApiError> conversation_title(DbConnection& connection,
                                                                       std::string_view account,
                                                                       const std::optional<std::string>& id) {
  // None is also the result when the id has no row in the account, so callers cannot tell the two
  // cases apart.
  if (!id) return std::nullopt;
  return from_database(query_optional(connection, "SELECT title FROM chat_conversations WHERE id=?1 AND account_id=?2",
                                      first_text, *id, account));
}

std::expected<void, ApiError> set_conversation_agent(DbConnection& connection, std::string_view conversation_id,
                                                     std::string_view agent_id) {
  // OR REPLACE lets a conversation be bound again: a row that conflicts on a unique key is
  // replaced and raises no error.
  TRY(from_database(connection.execute(
      "INSERT OR REPLACE INTO chat_agents(conversation_id, agent_id) VALUES(?1, ?2)", conversation_id, agent_id)));
  return {};
}

std::expected<std::optional<std::string>, ApiError> find_conversation_agent(DbConnection& connection,
                                                                            std::string_view conversation_id) {
  // None means that no agent is bound to the conversation.
  return from_database(query_optional(connection, "SELECT agent_id FROM chat_agents WHERE conversation_id=?1",
                                      first_text, conversation_id));
}

std::expected<std::optional<std::string>, ApiError> participant_id(DbConnection& connection,
                                                                   std::string_view conversation_id,
                                                                   std::string_view kind, std::string_view actor_id) {
  // The kind is part of the key, so a person and an agent with the same actor id are different
  // participants.
  return from_database(query_optional(
      connection, "SELECT id FROM chat_participants WHERE conversation_id=?1 AND kind=?2 AND actor_id=?3", first_text,
      conversation_id, kind, actor_id));
}

std::expected<std::vector<ChatParticipant>, ApiError> list_participants(DbConnection& connection,
                                                                        std::string_view conversation_id) {
  // The column order is the one participant_from_row expects.
  return from_database(query_rows(
      connection, "SELECT id, kind, actor_id FROM chat_participants WHERE conversation_id=?1 ORDER BY rowid",
      participant_from_row, conversation_id));
}

std::expected<std::string, ApiError> insert_participant(DbConnection& connection, std::string_view conversation_id,
                                                        std::string_view kind, std::string_view actor_id) {
  // Makes the call repeatable: adding the same kind and actor twice returns the first id and
  // inserts one row. The lookup and the insert need the same write transaction, or two callers
  // could both find nothing and both insert.
  if (auto existing = TRY(participant_id(connection, conversation_id, kind, actor_id))) return std::move(*existing);
  std::string id = new_uuid_string();
  TRY(from_database(connection.execute(
      "INSERT INTO chat_participants(id, conversation_id, kind, actor_id) VALUES(?1, ?2, ?3, ?4)", id,
      conversation_id, kind, actor_id)));
  return id;
}

}  // namespace elvast::chat
