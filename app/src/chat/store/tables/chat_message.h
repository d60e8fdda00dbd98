#pragma once
// Messages of conversations: appended within the account's totals, numbered
// by a sequence that grows over the whole database and is never reused, and
// read back by id and in pages. Runs on the caller's locked connection.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::chat {

inline constexpr std::int64_t kMaxMessages = 10'000;
inline constexpr std::int64_t kMaxMessageStorageBytes = 64 << 20;

struct ChatMessage {
  std::string id{};
  std::string conversation_id{};
  std::string participant_id{};
  std::int64_t sequence = 0;
  std::string body{};
  Json refs = Json::array();  // unreadable text reads as []
  std::string created_at{};
  std::optional<std::string> reply_to{};
  std::optional<std::string> turn_id{};
};

// A message row's fields as they are read, without copies: the texts point
// into the statement's current row (valid until it steps again) or into a
// ChatMessage. `refs` is the stored JSON text of the references.
struct ChatMessageView {
  std::string_view id{};
  std::string_view conversation_id{};
  std::string_view participant_id{};
  std::int64_t sequence = 0;
  std::string_view body{};
  std::string_view refs{};
  std::string_view created_at{};
  std::optional<std::string_view> reply_to{};
  std::optional<std::string_view> turn_id{};
};

DbResult<ChatMessageView> message_view_of_row(const DbRow& row);
DbResult<ChatMessage> message_from_row(const DbRow& row);
// Over every conversation.
std::expected<std::optional<ChatMessage>, ApiError> find_message(DbConnection& connection,
                                                                 std::string_view message_id);
// None when the message is not in that conversation.
std::expected<std::optional<std::int64_t>, ApiError> message_sequence(DbConnection& connection,
                                                                      std::string_view conversation_id,
                                                                      std::string_view message_id);

struct NewMessage {
  std::string conversation_id{};
  std::string participant_id{};
  std::string id{};
  std::string body{};
  Json refs = Json::array();
  std::optional<std::string> reply_to{};
  std::optional<std::string> turn_id{};
};

// Appends and changes the conversation's revision; false (nothing written)
// when a message of that id exists anywhere. 413 once the account holds
// 10,000 messages or the bodies would pass 64 MiB. Inside the caller's
// transaction.
std::expected<bool, ApiError> insert_message(DbConnection& connection, std::string_view account,
                                             const NewMessage& message);

// Ascending by sequence: the first `limit` after `after` (which wins over
// `before`), else the `limit` closest below `before`, else the newest `limit`.
// The same page handed over row by row as it is read, each view valid only
// during its call: ascending after `after`, else newest first.
std::expected<void, ApiError> visit_page_messages(DbConnection& connection, std::string_view conversation_id,
                                                  std::optional<std::int64_t> after,
                                                  std::optional<std::int64_t> before, std::int64_t limit,
                                                  const std::function<void(const ChatMessageView&)>& visit);

std::expected<std::vector<ChatMessage>, ApiError> page_messages(DbConnection& connection,
                                                                std::string_view conversation_id,
                                                                std::optional<std::int64_t> after,
                                                                std::optional<std::int64_t> before,
                                                                std::int64_t limit);

}  // namespace elvast::chat
