#pragma once
// The short form of a record in every listing: its JSON without the body,
// an excerpt of at most 240 characters and the counts of its links.
#include <cstdint>
#include <expected>
#include <string>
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

// What a summary reads beside the row; a listing reads it in its own
// statement for a whole page of records.
struct SummaryExtras {
  std::int64_t outgoing = 0;
  std::int64_t incoming = 0;
  std::string blocks_text;  // the first three live blocks joined by " · ", when the body is empty
};
// The summary of a row from the extras read for it.
std::expected<Json, ApiError> record_summary_json(DbConnection& connection, const MemoryRecord& record,
                                                  const SummaryExtras& extras);
// The same from a row that is no longer needed: its texts are moved, not
// copied, as a listing does for each of its rows.
std::expected<Json, ApiError> record_summary_json(DbConnection& connection, MemoryRecord&& record,
                                                  const SummaryExtras& extras);
// The SQL expressions of the extras for the row aliased `r`, in the order of
// SummaryExtras, to select beside it.
std::string summary_extras_sql();

// The first three live blocks of a record joined by " · ": the text of a
// record whose own body is empty, such as a page.
std::expected<std::string, ApiError> first_blocks_text(DbConnection& connection, const MemoryRecord& record);

// Public: the summary of a record (trashed ones too); 404 for an unknown id.
std::expected<Json, ApiError> get_record_summary(MemoryStore& store, std::string_view record_id);

}  // namespace elvast::memory
