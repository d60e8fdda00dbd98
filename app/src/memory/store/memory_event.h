#pragma once
// The account's append-only event log: one memory_events row per change.
// Rows are never changed afterwards, except that purging a record blanks the
// data of its events to {"purged":true} (the table's triggers allow nothing else).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "db/db_row.h"
#include "memory/store/actor.h"
#include "memory/store/memory_blob.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

struct MemoryEvent {
  std::int64_t seq = 0;
  std::string id;
  std::optional<std::string> record_id;
  std::string kind;
  std::string actor;  // JSON object text
  std::optional<std::string> revision;
  std::optional<std::string> base_revision;
  std::string data;  // JSON object text
  std::string created_at;
};

// Reads a row of a statement selecting every column of memory_events.
DbResult<MemoryEvent> read_memory_event_row(const DbRow& row);

// The stored form of an actor: {kind ("person" when absent), role when set,
// id cut to 100 characters when set}.
Json actor_json(const Actor& actor);

// Only a person without a role may approve content.
bool is_person_actor(const Actor& actor);

// Appends one event (a fresh UUID id, the store's account, the current time)
// inside the caller's write transaction; answers its seq.
std::expected<std::int64_t, ApiError> append_memory_event(const MemoryStore& store, DbConnection& connection,
                                                          const std::optional<std::string>& record_id,
                                                          std::string_view kind, const Actor& actor,
                                                          const std::optional<std::string>& revision,
                                                          const std::optional<std::string>& base_revision,
                                                          const Json& data);
// The same with the data already written out as JSON text.
std::expected<std::int64_t, ApiError> append_memory_event_text(const MemoryStore& store, DbConnection& connection,
                                                               const std::optional<std::string>& record_id,
                                                               std::string_view kind, const Actor& actor,
                                                               const std::optional<std::string>& revision,
                                                               const std::optional<std::string>& base_revision,
                                                               std::string_view data_text);

// The short history entry of one event: seq, kind, actor, revision,
// baseRevision, at, and what its data says (title, type, parentId, bytes,
// deleted, edge, from, with), or only `purged` for a purged event;
// `inherited` when the event belongs to a record this one was forked from.
Json event_json(const MemoryEvent& event, bool inherited);

// "<file name> <mime>": how a stored file is found by search.
std::string format_blob_label(const MemoryBlob& blob);

}  // namespace elvast::memory
