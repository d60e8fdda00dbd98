#pragma once
// Conversations, their participants and the agent a conversation is bound
// to. Every operation runs on the caller's locked connection, writes inside
// the caller's transaction and restricts rows to the account it is given.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::chat {

inline constexpr std::int64_t kMaxConversations = 1000;
inline constexpr std::size_t kMaxTitleChars = 200;

struct Conversation {
  std::string id{};
  std::string title{};
  std::string initial_title{};  // the title given at creation; never changed
  std::string revision{};       // a fresh UUID after every change
  std::string created_at{};
  std::string updated_at{};
  std::string kind{};  // "chat", or "exchange" for an agent-to-agent consultation
  bool writable = true;
  std::optional<std::string> linked_id{};  // the exchange this conversation follows up
  std::optional<std::string> origin_id{};  // for an exchange, where the consultation was asked
  Json settings = Json::object();        // unreadable text reads as {}
};

struct ChatParticipant {
  std::string id{};
  std::string kind{};  // "person" or "agent"
  std::string actor_id{};
};

// One chat_conversations row (selected with every column).
DbResult<Conversation> conversation_from_row(const DbRow& row);

// 404 "Conversation not found in your account." for a missing id or one of
// another account.
std::expected<Conversation, ApiError> find_conversation(DbConnection& connection, std::string_view account,
                                                        std::string_view id);
// Refuses with 413 once the account holds 1,000 conversations (every kind
// counts). The caller chooses the id; a taken one is a 500.
std::expected<void, ApiError> insert_conversation(DbConnection& connection, std::string_view account,
                                                  std::string_view id, std::string_view title, std::string_view kind,
                                                  bool writable, const std::optional<std::string>& origin_id);
// Every row of the conversation, messages before participants (they refer to
// them without cascading). Tool-call records and rows that only name the
// conversation (other conversations' links, consultations it is the
// exchange of) stay.
std::expected<void, ApiError> delete_conversation_rows(DbConnection& connection, std::string_view account,
                                                       std::string_view id);
std::expected<void, ApiError> update_conversation_settings(DbConnection& connection, std::string_view account,
                                                           std::string_view id, const Json& settings);
// A new revision and `updated_at` now; no account condition (callers hold
// the conversation already).
std::expected<void, ApiError> touch_conversation(DbConnection& connection, std::string_view id);
// The trimmed title, or 400: a JSON string whose trimmed text is not empty
// and which has at most 200 characters as sent.
std::expected<std::string, ApiError> validate_conversation_title(const Json* title);
// A missing id gives none and reads nothing.
std::expected<std::optional<std::string>, ApiError> conversation_title(DbConnection& connection,
                                                                       std::string_view account,
                                                                       const std::optional<std::string>& id);

std::expected<void, ApiError> set_conversation_agent(DbConnection& connection, std::string_view conversation_id,
                                                     std::string_view agent_id);
std::expected<std::optional<std::string>, ApiError> find_conversation_agent(DbConnection& connection,
                                                                            std::string_view conversation_id);

std::expected<std::optional<std::string>, ApiError> participant_id(DbConnection& connection,
                                                                   std::string_view conversation_id,
                                                                   std::string_view kind, std::string_view actor_id);
// In joining order.
std::expected<std::vector<ChatParticipant>, ApiError> list_participants(DbConnection& connection,
                                                                        std::string_view conversation_id);
// The actor's participant id, inserted first when the actor is not one yet.
std::expected<std::string, ApiError> insert_participant(DbConnection& connection, std::string_view conversation_id,
                                                        std::string_view kind, std::string_view actor_id);

}  // namespace elvast::chat
