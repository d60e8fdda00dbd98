#pragma once
// Derived links: the `mentions`, `references` and `embeds` rows that Memory
// keeps from a record's text and embed target. They are rebuilt whenever the
// record is written and never edited by hand.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Replaces the record's derived links by those its current body and data
// produce against the records that exist now; a trashed record keeps none.
// Targets missing from the account, and the record itself, are skipped.
// Runs inside the caller's write transaction.
std::expected<void, ApiError> rebuild_derived_links(const MemoryStore& store, DbConnection& connection,
                                                    const MemoryRecord& record);

// After a record got `title`: rebuilds the derived links of (up to 50) live
// records whose text links that title in double brackets, so links written
// before their target existed start to resolve.
std::expected<void, ApiError> relink_title_mentions(const MemoryStore& store, DbConnection& connection,
                                                    std::string_view title);

}  // namespace elvast::memory
