#pragma once
// The one write path of every record change (create, update, move, trash,
// restore, fork): the row, its tags, its search row, its derived links and
// one event carrying the record's field provenance, all inside the caller's
// write transaction.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/actor.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// Stores `record` (already carrying its new revision, times and authors) and
// appends its `kind` event; answers the event's seq. `extra` is merged into
// the event data over the record's snapshot; its `approved` list (field
// names the writer set) marks those groups as set by `actor` and is never
// stored; a `provenance` in it replaces the record's previous provenance.
// `refresh_links` rebuilds the record's derived links. `stored`, the row as
// the store holds it before this change (none for a new row), lets only the
// columns that change be written, and the search rows stay when no text of
// them changes.
std::expected<std::int64_t, ApiError> write_record_change(const MemoryStore& store, DbConnection& connection,
                                                          const MemoryRecord& record, std::string_view kind,
                                                          const Actor& actor,
                                                          const std::optional<std::string>& base_revision,
                                                          bool refresh_links, Json extra,
                                                          const MemoryRecord* stored = nullptr);

}  // namespace elvast::memory
