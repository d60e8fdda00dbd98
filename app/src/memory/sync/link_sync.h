#pragma once
// The last step of a pass: the manual links among paired records made the
// same on both sides by adding, on each side, the links only the other has.
// Links are never deleted and notes never updated; derived links stay out.
#include <expected>

#include "core/api_error.h"
#include "memory/sync/memory_sync.h"
#include "memory/sync/sync_tables.h"

namespace elvast::memory {

std::expected<void, ApiError> sync_manual_links(MemorySync& sync, const WorkspaceRecords& local_records,
                                                const SyncMap& map);

}  // namespace elvast::memory
