#pragma once
// A text record read for an agent's context: bounded in size and let
// through only when a person wrote or approved its content.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::int64_t kMaxContextRecords = 256;
inline constexpr std::int64_t kMaxContextBytes = 65'536;

// {recordId, revision, revisions ({recordId, revision} of every record read),
// title (hidden as "Memory record" unless approved), text}. 404 unknown, 409
// trashed, 422 for a file, image, video or folder, 413 over 256 records or
// 64 KiB of title, body and data, and the approval check's 403/409.
// On the caller's locked connection.
std::expected<Json, ApiError> read_document_for_context(const MemoryStore& store, DbConnection& connection,
                                                        std::string_view record_id);

}  // namespace elvast::memory
