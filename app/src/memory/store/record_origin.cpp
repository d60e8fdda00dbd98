/*
 * Stores and reads the single memory_origins row that tells where a record came from.
 * conversation_origin builds the JSON shape that save_record_origin accepts, and
 * save_record_origin checks it and inserts the row under the store's account. read_record_origin
 * turns the row back into the same keys and adds createdAt. The key names have to agree across all
 * three functions.
 */
#include "memory/store/record_origin.h"

#include <optional>
#include <string>

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_query.h"
#include "memory/store/memory_record.h"
#include "memory/store/record_snapshot.h"

namespace elvast::memory {

// The origin's form is checked before the record is looked up, so a malformed origin gives 400
// even when the record is unknown.
std::expected<void, ApiError> save_record_origin(const MemoryStore& store, DbConnection& connection,
                                                 std::string_view record_id, const Json& origin) {
  // A missing kind, or an origin that is no object, reads as null and fails all three comparisons.
  // Past this check `kind` is a string, which the get<std::string>() below relies on.
  const Json kind = key_or_null(origin, "kind");
  if (!(kind == "conversation" || kind == "curation" || kind == "import")) {
    return std::unexpected(api_error(400, "An origin is a conversation, a curation or an import."));
  }
  std::optional<std::string> references[4];
  // The same order as the reference columns in the INSERT below; changing one without the other
  // would store ids in the wrong columns.
  const char* keys[4] = {"conversationId", "messageId", "turnId", "agentId"};
  for (int i = 0; i < 4; ++i) {
    const Json value = key_or_null(origin, keys[i]);
    // A missing key and an explicit null are treated alike: the slot stays empty and is stored as
    // NULL.
    if (value.is_null()) continue;
    if (!value.is_string() || !is_uuid_text(value.get_ref<const std::string&>())) {
      return std::unexpected(api_error(400, "Origin references are UUIDs."));
    }
    references[i] = value.get<std::string>();
  }
  const auto record = TRY(require_record(store, connection, record_id));
  // A second save for the record is ignored and still answers success, so the caller cannot tell
  // that the first origin was kept.
  TRY(from_database(connection.execute(
      "INSERT OR IGNORE INTO memory_origins(record_id,account_id,kind,conversation_id,message_id,turn_id,agent_id,"
      "created_at) VALUES (?,?,?,?,?,?,?,?)",
      record.id, store.account_id(), kind.get<std::string>(), references[0], references[1], references[2],
      references[3], now_timestamp())));
  return {};
}

// Missing references become explicit nulls, which save_record_origin skips. Nothing is checked
// here; a malformed id is refused on saving.
Json conversation_origin(const std::optional<std::string>& agent_id, const std::optional<std::string>& conversation_id,
                         const std::optional<std::string>& message_id, const std::optional<std::string>& turn_id) {
  return {{"agentId", json_or_null(agent_id)},
          {"conversationId", json_or_null(conversation_id)},
          {"kind", "conversation"},
          {"messageId", json_or_null(message_id)},
          {"turnId", json_or_null(turn_id)}};
}

std::expected<Json, ApiError> read_record_origin(const MemoryStore& store, DbConnection& connection,
                                                 std::string_view record_id) {
  auto row = TRY(from_database(query_optional(
      connection,
      "SELECT kind,conversation_id,message_id,turn_id,agent_id,created_at FROM memory_origins WHERE record_id=? "
      "AND account_id=?",
      [](const DbRow& r) {
        return read_columns<std::string, std::optional<std::string>, std::optional<std::string>,
                            std::optional<std::string>, std::optional<std::string>, std::string>(r);
      },
      record_id, store.account_id())));
  // Having no origin is not an error. The record itself is not looked up, so an id without a row
  // answers null whether or not the record exists.
  if (!row) return Json(nullptr);
  const auto& [kind, conversation, message, turn, agent, created_at] = *row;
  return Json{{"agentId", json_or_null(agent)},   {"conversationId", json_or_null(conversation)},
              {"createdAt", created_at},                {"kind", kind},
              {"messageId", json_or_null(message)}, {"turnId", json_or_null(turn)}};
}

}  // namespace elvast::memory
