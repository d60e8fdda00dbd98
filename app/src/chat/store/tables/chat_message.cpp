/*
 * Appends messages to conversations and reads them back singly or in pages. Rows are first read as
 * views into the statement's current row, and are copied into ChatMessage values only where they
 * must outlive it. Both page functions share one statement chooser: one hands over views in the
 * order the rows arrive, the other collects copies and puts them in ascending order. An append
 * checks the id, then the account's totals, and then writes, so it relies on the caller's
 * transaction to hold these steps together.
 */
#include "chat/store/tables/chat_message.h"

#include <algorithm>

#include "chat/store/tables/chat_json.h"
#include "chat/store/tables/conversation.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"
#include "memory/store/memory_store.h"

namespace elvast::chat {

using memory::from_database;

namespace {

// The positions of a message row's columns, found by name once for every
// row of a listing.
struct MessageColumns {
  int id, conversation_id, participant_id, sequence, body, refs, created_at, reply_to, turn_id;
};

// Fails when the row lacks one of the nine names, so a statement used with it must select them
// all.
DbResult<MessageColumns> message_columns(const DbRow& row) {
  MessageColumns at;
  for (auto [name, field] : {std::pair{"id", &at.id}, {"conversation_id", &at.conversation_id},
                             {"participant_id", &at.participant_id}, {"sequence", &at.sequence}, {"body", &at.body},
                             {"refs", &at.refs}, {"created_at", &at.created_at}, {"reply_to", &at.reply_to},
                             {"turn_id", &at.turn_id}}) {
    *field = TRY(row.column_index(name));
  }
  return at;
}

// A page's rows all belong to the conversation asked for: given its id, the
// row's copy of it is not read again.
DbResult<ChatMessageView> read_message_view(const DbRow& row, const MessageColumns& at,
                                            std::string_view conversation_id = {}) {
  ChatMessageView m;
  m.sequence = TRY(row.integer(at.sequence));
  // The given id becomes the view's text, so here the view points into the caller's argument and
  // not into the row.
  m.conversation_id = conversation_id.empty() ? TRY(row.text_view(at.conversation_id)) : conversation_id;
  for (auto [column, field] : {std::pair{at.id, &m.id}, {at.participant_id, &m.participant_id}, {at.body, &m.body},
                               {at.refs, &m.refs}, {at.created_at, &m.created_at}}) {
    *field = TRY(row.text_view(column));
  }
  m.reply_to = TRY(row.optional_text_view(at.reply_to));
  m.turn_id = TRY(row.optional_text_view(at.turn_id));
  return m;
}

}  // namespace

// Looks the columns up again for each call, which suits single rows; visit_page_messages keeps the
// positions instead.
DbResult<ChatMessageView> message_view_of_row(const DbRow& row) {
  return read_message_view(row, TRY(message_columns(row)));
}

// Copies every text, so the result stays valid after the statement steps on. References that do
// not parse become an empty array instead of an error.
DbResult<ChatMessage> message_from_row(const DbRow& row) {
  const ChatMessageView view = TRY(message_view_of_row(row));
  const auto copy = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  // The values are matched by position, so they must follow the order in which ChatMessage
  // declares its fields.
  return ChatMessage{std::string(view.id),         std::string(view.conversation_id),
                     std::string(view.participant_id), view.sequence,
                     std::string(view.body),       parse_json_or(view.refs, Json::array()),
                     std::string(view.created_at), copy(view.reply_to),
                     copy(view.turn_id)};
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
  // The id is looked up over all accounts, before the totals, so repeating a stored message
  // returns false even when the storage is full.
  if (TRY(find_message(connection, message.id))) return false;
  // The join counts messages in all of the account's conversations, not just this one. A sum over
  // no rows is NULL in SQL, hence the coalesce to 0.
  auto totals = TRY(from_database(query_optional(
      connection,
      "SELECT count(*), coalesce(sum(m.bytes),0) FROM chat_messages m JOIN chat_conversations c ON "
      "c.id=m.conversation_id WHERE c.account_id=?1",
      [](const DbRow& row) { return read_columns<std::int64_t, std::int64_t>(row); }, account)));
  auto [count, bytes] = totals.value_or(std::tuple<std::int64_t, std::int64_t>{0, 0});
  // Counts bytes, not characters, and the body only: references do not add to the total.
  const auto body_bytes = static_cast<std::int64_t>(message.body.size());
  // The count is taken before the append, so 9,999 stored messages allow one more and 10,000 do
  // not. The bytes may reach the limit exactly: with 67,108,860 stored, a body of 4 bytes gives
  // 67,108,864 and fits, while one of 5 is refused.
  if (count >= kMaxMessages || bytes + body_bytes > kMaxMessageStorageBytes) {
    return std::unexpected(
        api_error(413, "Your message storage is full. Export and delete an old conversation first."));
  }
  // The sequence is not among the inserted columns; the table supplies it.
  TRY(from_database(connection.execute(
      "INSERT INTO chat_messages(id, conversation_id, participant_id, body, bytes, refs, created_at, reply_to, "
      "turn_id) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      message.id, message.conversation_id, message.participant_id, message.body, body_bytes,
      write_json_lossy(message.refs), now_timestamp(), message.reply_to, message.turn_id)));
  // Runs only after a message was really added, so a repeated id leaves the conversation
  // untouched. If it fails, the row above is already inserted and the caller must roll back.
  TRY(touch_conversation(connection, message.conversation_id));
  return true;
}

namespace {

// The page's statement: the first `limit` after `after`, else the `limit`
// closest below `before`, else the newest `limit`; each row goes to `visit`.
template <class Visit>
std::expected<void, ApiError> each_page_row(DbConnection& connection, std::string_view conversation_id,
                                            std::optional<std::int64_t> after, std::optional<std::int64_t> before,
                                            std::int64_t limit, Visit&& visit) {
  // Ascending order makes LIMIT keep the rows nearest the cursor: of sequences 3, 6, 8 and 9,
  // after 3 with a limit of 2 gives 6 and 8.
  if (after) {
    return from_database(for_each_row(
        connection, "SELECT * FROM chat_messages WHERE conversation_id=?1 AND sequence>?2 ORDER BY sequence LIMIT ?3",
        visit, conversation_id, *after, limit));
  }
  // Descending order is what keeps the closest rows: of 3, 6, 8 and 9, before 9 with a limit of 2
  // gives 8 then 6. Ascending order would give 3 and 6.
  if (before) {
    return from_database(for_each_row(connection,
                                      "SELECT * FROM chat_messages WHERE conversation_id=?1 AND sequence<?2 ORDER BY "
                                      "sequence DESC LIMIT ?3",
                                      visit, conversation_id, *before, limit));
  }
  return from_database(for_each_row(
      connection, "SELECT * FROM chat_messages WHERE conversation_id=?1 ORDER BY sequence DESC LIMIT ?2", visit,
      conversation_id, limit));
}

}  // namespace

// The visitor returns nothing, so it cannot report a failure through this call. When a later row
// cannot be read, the earlier ones have already been handed over.
std::expected<void, ApiError> visit_page_messages(DbConnection& connection, std::string_view conversation_id,
                                                  std::optional<std::int64_t> after,
                                                  std::optional<std::int64_t> before, std::int64_t limit,
                                                  const std::function<void(const ChatMessageView&)>& visit) {
  std::optional<MessageColumns> columns;
  return each_page_row(connection, conversation_id, after, before, limit, [&](const DbRow& row) -> DbResult<void> {
    // The positions are found on the first row and reused, as all rows come from one statement; an
    // empty page needs none.
    if (!columns) columns = TRY(message_columns(row));
    visit(TRY(read_message_view(row, *columns, conversation_id)));
    return {};
  });
}

std::expected<std::vector<ChatMessage>, ApiError> page_messages(DbConnection& connection,
                                                                std::string_view conversation_id,
                                                                std::optional<std::int64_t> after,
                                                                std::optional<std::int64_t> before,
                                                                std::int64_t limit) {
  std::vector<ChatMessage> page;
  // Full copies are made here because the page outlives the rows it was read from.
  TRY(each_page_row(connection, conversation_id, after, before, limit, [&](const DbRow& row) -> DbResult<void> {
    page.push_back(TRY(message_from_row(row)));
    return {};
  }));
  // Without `after` the rows came newest first, so 8, 6 becomes 6, 8. A page read with `after` is
  // already ascending and must not be turned.
  if (!after) std::reverse(page.begin(), page.end());
  return page;
}

}  // namespace elvast::chat
