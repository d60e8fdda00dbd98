#pragma once
// Consultations: one agent of the person asks another in an exchange
// conversation. Recording one releases its answering turn to the runner in
// the same transaction, within the limit of 10 per origin conversation and
// hour.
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

inline constexpr std::int64_t kMaxConsultationsPerHour = 10;

struct Consultation {
  std::string id{};
  std::string origin_id{};    // the conversation the person is in
  std::string exchange_id{};  // where the two agents talk
  std::string sender_id{};
  std::string recipient_id{};
  std::string turn_id{};          // the consulted agent's answering turn
  std::string note_message_id{};  // reserved for the note in the origin conversation
  bool noted = false;
  std::string created_at{};
};

DbResult<Consultation> consultation_from_row(const DbRow& row);
// Eight members; the reserved note id is not shown.
Json consultation_json(const Consultation& consultation);

// Those the conversation is the origin or the exchange of, oldest first.
std::expected<std::vector<Consultation>, ApiError> list_conversation_consultations(DbConnection& connection,
                                                                                   std::string_view account,
                                                                                   std::string_view conversation_id);
// Started from the origin at or after the cutoff (timestamp texts order as times).
std::expected<std::int64_t, ApiError> count_consultations_since(DbConnection& connection,
                                                                std::string_view origin_id, std::string_view cutoff);
// Not limited to an account.
std::expected<std::optional<Consultation>, ApiError> find_consultation_by_turn(DbConnection& connection,
                                                                               std::string_view turn_id);
std::expected<void, ApiError> mark_consultation_noted(DbConnection& connection, std::string_view consultation_id);

std::expected<std::optional<Consultation>, ApiError> find_consultation_by_turn_locked(const ChatStore& store,
                                                                                      std::string_view turn_id);
std::expected<std::int64_t, ApiError> count_recent_consultations_locked(const ChatStore& store,
                                                                        std::string_view origin_id,
                                                                        std::string_view cutoff);
// The consultation of the exchange when one is recorded already; else 429
// at the hourly limit, else inserts the given one (not noted) and moves its
// turn from preparing to queued (a turn in another state keeps it).
std::expected<Consultation, ApiError> record_consultation(const ChatStore& store, const Consultation& consultation,
                                                          std::string_view cutoff);

}  // namespace elvast::chat
