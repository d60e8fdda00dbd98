#pragma once
// Agent turns as stored records: a reply to the person, the answer of a
// consultation, or the recorded context of a delivery job. The preparation
// inserts the rows and the runner claims them; this is the one place that
// reads a row, shows it as JSON and makes the small writes the turn
// machinery needs. Each write is one transaction of its own.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"

namespace elvast::chat {

struct ChatTurn {
  std::string id{};
  std::string conversation_id{};
  std::string kind{};  // reply, consult or job
  std::string agent_id{};
  std::string agent_name{};
  std::string state{};
  std::string message{};  // one sentence about the state
  std::optional<std::string> request_message_id{};
  std::string reply_message_id{};
  Json manifest{};  // null when unreadable
  std::string prompt{};
  std::string system{};
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  Json usage{};                    // null when none or unreadable
  std::optional<Json> blocker{};   // a provider failure {code, message, action}
  std::optional<std::string> partial{};
  std::optional<std::int64_t> runner_pid{};
  std::int64_t attempts = 0;
  std::string created_at{};
  std::string updated_at{};
  std::optional<std::string> started_at{};
  std::optional<std::string> ended_at{};
};

// Queued and running turns are active; a preparing turn is not.
bool is_active_turn_state(std::string_view state);

DbResult<ChatTurn> chat_turn_from_row(const DbRow& row);
// 404 "That turn is not in your account." for another account's turn too.
std::expected<ChatTurn, ApiError> find_turn(DbConnection& connection, std::string_view account,
                                            std::string_view turn_id);
std::expected<ChatTurn, ApiError> find_turn_locked(const ChatStore& store, std::string_view turn_id);
// The newest `limit`, oldest first (ties by insertion order).
std::expected<std::vector<ChatTurn>, ApiError> recent_conversation_turns(DbConnection& connection,
                                                                         std::string_view account,
                                                                         std::string_view conversation_id,
                                                                         std::int64_t limit);
Json turn_json(const ChatTurn& turn);

// The writes check no state: their callers own the turn. An unknown id
// changes nothing, except where the manifest is rewritten (404).
std::expected<void, ApiError> set_turn_state(const ChatStore& store, std::string_view turn_id, std::string_view state,
                                             std::string_view message);
std::expected<void, ApiError> set_turn_work(const ChatStore& store, std::string_view turn_id, const Json& work);
// The person's answer and the dispatch of proposed work race for one record:
// this write replaces it only while its stored status is one of `from`, read
// inside the writing transaction, and answers 409 `refusal` otherwise.
std::expected<void, ApiError> move_turn_work(const ChatStore& store, std::string_view turn_id, const Json& work,
                                             std::initializer_list<std::string_view> from, std::string_view refusal);
std::expected<void, ApiError> set_turn_usage(const ChatStore& store, std::string_view turn_id, const Json& usage);
// Without a blocker an earlier one is cleared; without a partial answer the
// stored one stays.
std::expected<void, ApiError> finish_turn(const ChatStore& store, std::string_view turn_id, std::string_view state,
                                          std::string_view message, const std::optional<Json>& blocker,
                                          const std::optional<std::string>& partial);
// Records the prompt handed to a delivery job (and its delegation, when
// given) in the manifest; `updated_at` stays.
std::expected<void, ApiError> record_delivery_input(const ChatStore& store, std::string_view turn_id,
                                                    std::string_view prompt, const std::optional<Json>& delegation);

// The manifest as an object to change: null reads as {}; any other
// non-object is refused as a store failure.
std::expected<Json, ApiError> manifest_object(const ChatTurn& turn);
// Rewrites the whole manifest of the turn, leaving `updated_at` alone.
std::expected<void, ApiError> store_manifest(DbConnection& connection, std::string_view turn_id, const Json& manifest);

}  // namespace elvast::chat
