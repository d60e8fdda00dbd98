#pragma once
// The short form of a record in every listing: its JSON without the body,
// an excerpt of at most 240 characters and the counts of its links.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

inline constexpr std::size_t kExcerptMaxChars = 240;

// Record JSON without `body`, with `excerpt` (the start of the body, or of a
// record's first three live blocks joined by " · " when its body is empty)
// and `links` {incoming, outgoing} counting links of either origin.
std::expected<Json, ApiError> record_summary_json(DbConnection& connection, const MemoryRecord& record);

// Public: the summary of a record (trashed ones too); 404 for an unknown id.
std::expected<Json, ApiError> get_record_summary(MemoryStore& store, std::string_view record_id);

}  // namespace elvast::memory
