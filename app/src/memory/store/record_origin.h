#pragma once
// Where a record came from (a conversation, a curation or an import), kept
// once per record in memory_origins and shown by the record read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Keeps the origin {kind, conversationId, messageId, turnId, agentId} of an
// existing record inside the caller's write transaction; a record that has
// one already keeps its first. 400 for a bad kind or a reference that is no
// lowercase UUID, 404 for an unknown record.
std::expected<void, ApiError> save_record_origin(const MemoryStore& store, DbConnection& connection,
                                                 std::string_view record_id, const Json& origin);

// The origin of a record an agent wrote in a conversation:
// {agentId, conversationId, kind: "conversation", messageId, turnId}, null
// for each reference it lacks.
Json conversation_origin(const std::optional<std::string>& agent_id, const std::optional<std::string>& conversation_id,
                         const std::optional<std::string>& message_id, const std::optional<std::string>& turn_id);

// {agentId, conversationId, createdAt, kind, messageId, turnId} of the
// record's origin, or null when it has none.
std::expected<Json, ApiError> read_record_origin(const MemoryStore& store, DbConnection& connection,
                                                 std::string_view record_id);

}  // namespace elvast::memory
