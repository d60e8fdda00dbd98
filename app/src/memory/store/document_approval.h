#pragma once
// The guard of what an agent may read: a document passes only when every
// record in it matches its newest event and its body, data and placement
// were set or approved by a person. Titles not approved are hidden.
#include <expected>
#include <span>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "db/db_connection.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"

namespace elvast::memory {

// The keys on which a record must equal the state of its newest event.
inline constexpr std::array<std::string_view, 8> kCheckedStateKeys = {"type",     "title",  "body",   "data",
                                                                      "parentId", "position", "blobId", "deletedAt"};

// True when, for one of `keys`, `state` and the record's snapshot differ (a
// missing key, or a state that is no object, counts as null).
bool state_differs_from_record(std::span<const std::string_view> keys, const Json& state,
                               const MemoryRecord& record);

// Checks `node` and, depth first, its `children`: 413 past 256 records, 404
// for an unknown id, 409 when a record changed outside the event log, 403
// when its content is not approved. Appends {recordId, revision} of every
// record let through to `revisions` and replaces unapproved titles by
// "Memory record" in place.
std::expected<void, ApiError> check_document_approval(const MemoryStore& store, DbConnection& connection, Json& node,
                                                      Json& revisions);

}  // namespace elvast::memory
