#pragma once
// What Memory sync keeps from one pass to the next, in three tables of the
// account's memory.sqlite: the one link to a workspace folder, which local
// record is which workspace record, and the conflicts the person settles.
// Every operation takes the store's lock for itself (writes in one BEGIN
// IMMEDIATE transaction), except the two that run on a held connection.
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_record.h"
#include "memory/store/memory_store.h"
#include "memory/sync/workspace_record.h"

namespace elvast::memory {

struct SyncLink {
  std::string account_id;
  std::optional<std::string> email;
  std::optional<std::string> workspace;
  std::optional<std::string> local_root;  // none: everything on this computer
  std::string remote_root;
  std::string remote_root_title;
  std::string created_at;
  std::optional<std::string> last_sync_at;
  std::optional<Json> last_result;
};

struct SyncMapEntry {
  std::string remote_id;
  std::string local_revision;
  std::string remote_revision;
};
using SyncMap = std::unordered_map<std::string, SyncMapEntry>;

struct NewSyncConflict {
  std::optional<std::string> local_id;
  std::optional<std::string> remote_id;
  std::string kind;  // "both-changed", "remote-deleted" or "local-deleted"
  std::string title;
  std::optional<Json> local_state;
  std::optional<Json> remote_state;
};

struct PendingConflict {
  std::string kind;
  std::optional<std::string> local_id;
  std::optional<std::string> remote_id;
  std::optional<std::string> remote_state;  // the stored text, unparsed
};

struct ManualLink {
  std::string source_id;
  std::string target_id;
  std::string type;
  std::optional<std::string> note;
};

// The session is the workspace's session answer as connect received it.
std::expected<void, ApiError> insert_sync_link(MemoryStore& store, std::string_view origin, const Json& session,
                                               const std::optional<std::string>& local_root,
                                               std::string_view remote_root, std::string_view remote_root_title);
std::expected<std::optional<SyncLink>, ApiError> read_sync_link(DbConnection& connection);
std::expected<std::optional<SyncLink>, ApiError> load_sync_link(MemoryStore& store);
std::expected<void, ApiError> record_sync_result(MemoryStore& store, const Json& result);
// Removes the link, every pairing and every conflict in one transaction.
std::expected<void, ApiError> clear_sync_tables(MemoryStore& store);

std::expected<SyncMap, ApiError> load_sync_map(MemoryStore& store);
std::expected<void, ApiError> save_sync_mapping(MemoryStore& store, std::string_view local_id,
                                                std::string_view remote_id, std::string_view local_revision,
                                                std::string_view remote_revision);
// The same statement on a connection whose write transaction the caller holds.
std::expected<void, ApiError> write_sync_mapping(DbConnection& connection, std::string_view local_id,
                                                 std::string_view remote_id, std::string_view local_revision,
                                                 std::string_view remote_revision);
std::expected<void, ApiError> forget_sync_mapping(MemoryStore& store, std::string_view local_id);

// A creation in the workspace under way: written before the record is sent,
// so a pass stopped before its answer is paired leaves a trace. The row names
// the local record and its revision as sent, under a remote id that no
// workspace record has; the next pass settles it before anything else.
std::expected<void, ApiError> mark_creation_pending(MemoryStore& store, std::string_view local_id,
                                                    std::string_view local_revision);
bool is_pending_creation(const SyncMapEntry& entry);

// At most one open conflict per local id (NULL matching NULL): while one is
// open, recording another changes nothing.
std::expected<void, ApiError> record_sync_conflict(MemoryStore& store, const NewSyncConflict& conflict);
// Oldest first, as the status answer shows them.
std::expected<Json, ApiError> list_open_conflicts(DbConnection& connection);
std::expected<Json, ApiError> load_open_conflicts(MemoryStore& store);
std::expected<std::optional<PendingConflict>, ApiError> find_open_conflict(MemoryStore& store,
                                                                           std::string_view conflict_id);
std::expected<void, ApiError> mark_conflict_resolved(MemoryStore& store, std::string_view conflict_id);

std::expected<std::vector<ManualLink>, ApiError> list_manual_links(MemoryStore& store);
// The live records under the local root (or the whole Memory), one locked
// read: the root's children have no parent and depth 0.
std::expected<WorkspaceRecords, ApiError> read_local_records(MemoryStore& store,
                                                             const std::optional<std::string>& local_root);
std::expected<std::optional<MemoryRecord>, ApiError> find_local_record(MemoryStore& store, std::string_view id);
std::expected<MemoryRecord, ApiError> require_local_record(MemoryStore& store, std::string_view id);

}  // namespace elvast::memory
