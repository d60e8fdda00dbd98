#pragma once
// Carrying records between this computer and the workspace: a paired
// record's changed fields and place, and the first copy of an unpaired one,
// in each direction. None of these writes the sync map except where a new
// local copy is paired in the same transaction that creates it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/sync/memory_sync.h"
#include "memory/sync/sync_tables.h"
#include "memory/sync/workspace_record.h"

namespace elvast::memory {

// The fields of `source` that differ from `target`, valued from `source`: a
// new type travels with its data, and block titles never travel.
Json changed_fields(const WorkspaceRecord& source, const WorkspaceRecord& target);

struct PushOutcome {
  enum class Kind { pushed, conflict };
  Kind kind = Kind::pushed;
  std::string revision;  // the workspace revision now current, when pushed
};

// Sends this computer's changes of a paired record, then moves the workspace
// copy when its parent or preceding sibling differs. 412 is a conflict.
std::expected<PushOutcome, ApiError> push_record_changes(MemorySync& sync, const WorkspaceRecord& local,
                                                         const WorkspaceRecord& remote, std::string_view remote_id,
                                                         const WorkspaceRecords& remote_records,
                                                         const WorkspaceRecords& local_records, const SyncMap& map);

// Creates the workspace copy of a local record (its file first); the 201
// answer's JSON.
std::expected<Json, ApiError> push_new_record(MemorySync& sync, const WorkspaceRecord& local,
                                              std::string_view remote_parent_id, const WorkspaceRecords& local_records,
                                              const SyncMap& map);

// Creates the local copy of a workspace record (its file first) and pairs it
// in the same transaction, so an interrupted pass never leaves a copy here
// that the next pass would bring again. The created record's JSON.
std::expected<Json, ApiError> pull_new_record(MemorySync& sync, const WorkspaceRecord& remote,
                                              const std::optional<std::string>& local_parent_id,
                                              const WorkspaceRecords& remote_records,
                                              const std::unordered_map<std::string, std::string>& workspace_index);

// Writes the workspace's changes of a paired record here, then moves the
// local copy when its place differs; the local revision afterwards.
std::expected<std::string, ApiError> pull_record_changes(MemorySync& sync, std::string_view local_id,
                                                         const WorkspaceRecord& local, const WorkspaceRecord& remote,
                                                         const WorkspaceRecords& remote_records,
                                                         const WorkspaceRecords& local_records, const SyncMap& map);

}  // namespace elvast::memory
