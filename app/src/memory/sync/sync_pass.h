#pragma once
// One two-way synchronisation of this computer's Memory with the workspace:
// reconcile the pairings, bring unpaired workspace records here and send
// unpaired local records there (parents first), then the manual links.
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/sync/memory_sync.h"
#include "memory/sync/sync_tables.h"

namespace elvast::memory {

struct SyncFailure {
  std::string id;
  std::string title;
  std::string reason;
};

struct SyncTally {
  std::uint64_t pushed = 0;
  std::uint64_t pulled = 0;
  std::uint64_t created_in_workspace = 0;
  std::uint64_t created_here = 0;
  std::uint64_t trashed_here = 0;
  std::uint64_t trashed_in_workspace = 0;
  std::uint64_t conflicts = 0;
  std::vector<SyncFailure> failures;
};

// What reconciliation works on; it keeps `map` in line with the table.
struct PairingWork {
  const WorkspaceRecords& local_records;
  const WorkspaceRecords& remote_records;
  SyncMap& map;
  const Json& open_conflicts;
  SyncTally& tally;
};

// The summary {ok, at, pushed, pulled, createdInWorkspace, createdHere,
// trashedHere, trashedInWorkspace, conflicts, openConflicts, failures}, or
// the error that ended the pass.
std::expected<Json, ApiError> run_sync_pass(MemorySync& sync);

// Settles every pairing as it was read at the start of the pass. Failures of
// one record become failure entries; a failed sync-table write or an
// unreachable workspace during a deletion ends the pass.
std::expected<void, ApiError> reconcile_pairings(MemorySync& sync, PairingWork work);

// On a link with no pairings yet (the first pass after a connect, a
// reconnect to the same folders among them), pairs each record with the one
// on the other side that is its copy (same place, type and content, the same
// bytes for a file) instead of copying both again. Records that differ stay
// unpaired, and the pass copies each to the other side. Writes the pairings
// in one transaction and adds them to `map`.
std::expected<void, ApiError> pair_shared_records(MemorySync& sync, const WorkspaceRecords& local,
                                                  const WorkspaceRecords& remote, SyncMap& map);

bool same_mapped_parent(const WorkspaceRecord& local, const WorkspaceRecord& remote, const SyncMap& map);
bool has_open_conflict(const Json& open_conflicts, std::string_view local_id);

}  // namespace elvast::memory
