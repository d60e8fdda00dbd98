/*
 * Keeps tool calls in one table keyed by turn and call id, so a repeated call can be answered from
 * its record. Writing runs on the caller's connection, so the record commits or fails with the
 * caller's other changes, while the two readers open their own read on the store. Database errors
 * are turned into ApiError on the way out.
 */
#include "chat/store/tables/tool_calls.h"

#include "chat/store/tables/chat_json.h"
#include "core/json_writer.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_query.h"

namespace elvast::chat {

using memory::from_database;

std::expected<void, ApiError> record_tool_call(DbConnection& connection, const ToolCallRecord& call) {
  // Only the same call is passed over: OR IGNORE would also drop a refused
  // state without a word, and the caller would believe it recorded.
  TRY(from_database(connection.execute(
      "INSERT INTO chat_tool_calls(turn_id, call_id, seq, name, arguments_sha256, state, result, touched, "
      "created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) ON CONFLICT(turn_id, call_id) DO NOTHING",
      call.turn_id, call.call_id, call.seq, call.name, call.arguments_sha256, call.state, call.result,
      write_json_lossy(call.touched), now_timestamp())));
  return {};
}

// The digest is part of the match: a call id reused with other arguments finds nothing. Since the
// first record stays, recording that second call does not change this, and a lookup with its
// digest still gives none.
std::expected<std::optional<std::string>, ApiError> find_tool_call_result(memory::MemoryStore& store,
                                                                          std::string_view turn_id,
                                                                          std::string_view call_id,
                                                                          std::string_view arguments_sha256) {
  return store.read([&](DbConnection& c) {
    return from_database(query_optional(
        c, "SELECT result FROM chat_tool_calls WHERE turn_id=?1 AND call_id=?2 AND arguments_sha256=?3",
        [](const DbRow& row) { return row.text(0); }, turn_id, call_id, arguments_sha256));
  });
}

std::expected<std::vector<Json>, ApiError> list_tool_calls(memory::MemoryStore& store, std::string_view turn_id) {
  return store.read([&](DbConnection& c) {
    return from_database(query_rows(
        c,
        "SELECT call_id, seq, name, state, result, touched, created_at FROM chat_tool_calls WHERE turn_id=?1 "
        "ORDER BY seq",
        [](const DbRow& row) -> DbResult<Json> {
          // The types are matched to the SELECT by position, so a column added or moved there must
          // be added or moved here and in the binding below.
          auto columns =
              read_columns<std::string, std::int64_t, std::string, std::string, std::string, std::string, std::string>(
                  row);
          if (!columns) return std::unexpected(std::move(columns).error());
          auto& [call_id, seq, name, state, result, touched, created_at] = *columns;
          // Result and touched are stored as JSON text and parsed again here. Text that does not
          // parse becomes null or an empty array, so one bad record does not fail the whole list.
          return Json{{"callId", call_id},
                      {"seq", seq},
                      {"name", name},
                      {"state", state},
                      {"result", parse_json_or(result, nullptr)},
                      {"touched", parse_json_or(touched, Json::array())},
                      {"createdAt", created_at}};
        },
        turn_id));
  });
}

}  // namespace elvast::chat
