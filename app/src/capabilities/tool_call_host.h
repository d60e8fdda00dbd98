#pragma once
// What running a model's tool call needs of the conversation it belongs to.
// The tools own this interface and depend on no conversation module: the
// side that runs a turn implements it and hands it in with each call. The
// calls' records live in the Memory store's database, so a tool's change and
// the record of its call commit in one transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::capabilities {

// The outcome of one call of a turn (or a curation run), as it is kept.
struct ToolCallRecord {
  std::string_view turn_id;
  std::string_view call_id;
  std::int64_t seq = 0;
  std::string_view name;
  std::string_view arguments_sha256;
  std::string_view state;        // "done" or "failed"
  std::string_view result;       // the text the model read
  Json touched = Json::array();  // {id, revision} of each record the call changed
};

class ToolCallHost {
 public:
  virtual ~ToolCallHost() = default;
  // The Memory store the tools read and change.
  virtual memory::MemoryStore& memory() = 0;
  // The text kept for the call when it was made with arguments of that
  // digest; none otherwise, and none when it cannot be read (the call then
  // simply runs).
  virtual std::optional<std::string> kept_result(std::string_view turn_id, std::string_view call_id,
                                                 std::string_view arguments_sha256) = 0;
  // Keeps a call's outcome inside the caller's write transaction; a call
  // kept already changes nothing and still succeeds.
  virtual std::expected<void, ApiError> keep_call(DbConnection& connection, const ToolCallRecord& record) = 0;
  // Adds an event to the agent's activity; a failure to add it is passed over.
  virtual void record_activity(std::string_view agent_id, const Json& event) = 0;
  // Adds a line to the log where one reads what a turn did.
  virtual void log_line(std::string_view line) = 0;
};

}  // namespace elvast::capabilities
