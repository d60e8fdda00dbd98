#include "chat/store/tables/chat_message.h"

#include <algorithm>

#include "chat/store/tables/chat_json.h"
#include "chat/store/tables/conversation.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

using memory::from_database;

DbResult<ChatMessage> message_from_row(const DbRow& row) {
  ChatMessage m;
  auto refs = row.text("refs");
  if (!refs) return std::unexpected(std::move(refs).error());
  m.refs = parse_json_or(*refs, Json::array());
  auto sequence = row.integer("sequence");
  if (!sequence) return std::unexpected(std::move(sequence).error());
  m.sequence = *sequence;
  for (auto [name, field] : {std::pair{"id", &m.id}, {"conversation_id", &m.conversation_id},
                             {"participant_id", &m.participant_id}, {"body", &m.body},
                             {"created_at", &m.created_at}}) {
    auto value = row.text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  for (auto [name, field] : {std::pair{"reply_to", &m.reply_to}, {"turn_id", &m.turn_id}}) {
    auto value = row.optional_text(name);
    if (!value) return std::unexpected(std::move(value).error());
    *field = std::move(*value);
  }
  return m;
}

std::expected<std::optional<ChatMessage>, ApiError> find_message(DbConnection& connection,
                                                                 std::string_view message_id) {
  return from_database(
      query_optional(connection, "SELECT * FROM chat_messages WHERE id=?1", message_from_row, message_id));
}

std::expected<std::optional<std::int64_t>, ApiError> message_sequence(DbConnection& connection,
                                                                      std::string_view conversation_id,
                                                                      std::string_view message_id) {
  return from_database(query_optional(connection,
                                      "SELECT sequence FROM chat_messages WHERE id=?1 AND conversation_id=?2",
                                      [](const DbRow& row) { return row.integer(0); }, message_id, conversation_id));
}

std::expected<bool, ApiError> insert_message(DbConnection& connection, std::string_view account,
                                             const NewMessage& message) {
  if (TRY(find_message(connection, message.id))) return false;
  auto totals = TRY(from_database(query_optional(
      connection,
      "SELECT count(*), coalesce(sum(m.bytes),0) FROM chat_messages m JOIN chat_conversations c ON "
      "c.id=m.conversation_id WHERE c.account_id=?1",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, account)));
  auto [count, bytes] = totals.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  const auto body_bytes = static_cast<std::int64_t>(message.body.size());
  if (count >= kMaxMessages || bytes + body_bytes > kMaxMessageStorageBytes) {
    return std::unexpected(
        api_error(413, "Your message storage is full. Export and delete an old conversation first."));
  }
  TRY(from_database(connection.execute(
      "INSERT INTO chat_messages(id, conversation_id, participant_id, body, bytes, refs, created_at, reply_to, "
      "turn_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      message.id, message.conversation_id, message.participant_id, message.body, body_bytes,
      compact_json(message.refs), now_timestamp(), message.reply_to, message.turn_id)));
  TRY(touch_conversation(connection, message.conversation_id));
  return true;
}

std::expected<std::vector<ChatMessage>, ApiError> page_messages(DbConnection& connection,
                                                                std::string_view conversation_id,
                                                                std::optional<std::int64_t> after,
                                                                std::optional<std::int64_t> before,
                                                                std::int64_t limit) {
  if (after) {
    return from_database(query_rows(
        connection, "SELECT * FROM chat_messages WHERE conversation_id=?1 AND sequence>?2 ORDER BY sequence LIMIT ?3",
        message_from_row, conversation_id, *after, limit));
  }
  auto newest_first = before ? TRY(from_database(query_rows(connection,
                                                            "SELECT * FROM chat_messages WHERE conversation_id=?1 "
                                                            "AND sequence<?2 ORDER BY sequence DESC LIMIT ?3",
                                                            message_from_row, conversation_id, *before, limit)))
                             : TRY(from_database(query_rows(connection,
                                                            "SELECT * FROM chat_messages WHERE conversation_id=?1 "
                                                            "ORDER BY sequence DESC LIMIT ?2",
                                                            message_from_row, conversation_id, limit)));
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace elvast::chat
