/*
 * Writes workspace records into the local store, either as a new copy with its pairing or as
 * changes to an existing copy. Parents and siblings are named by workspace ids in the source, so
 * each is translated to a local id before it is used. A place is given as a parent plus a
 * neighbour: the preceding sibling if it has a copy here, otherwise the nearest following one that
 * has. Revisions are threaded from one write to the next, and the last one is what the caller
 * stores in the pairing.
 */
#include "memory/sync/record_changes.h"

#include "core/json_member.h"
#include "core/try.h"
#include "memory/records/record_create.h"
#include "memory/records/record_move.h"
#include "memory/records/record_update.h"
#include "memory/store/actor.h"
#include "memory/store/uploaded_file.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

// A missing id and an id without a local copy both give nullopt, so callers need no separate test
// for either.
std::optional<std::string> indexed_local(const std::unordered_map<std::string, std::string>& index,
                                         const std::optional<std::string>& remote_id) {
  if (!remote_id) return std::nullopt;
  const auto found = index.find(*remote_id);
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::unordered_map<std::string, std::string> reverse_map(const SyncMap& map) {
  std::unordered_map<std::string, std::string> reversed;
  for (const auto& [local_id, entry] : map) reversed[entry.remote_id] = local_id;
  return reversed;
}

// The first of the workspace ids that has a record here.
std::optional<std::string> nearest_indexed(const std::unordered_map<std::string, std::string>& index,
                                           const std::vector<std::string>& remote_ids) {
  for (const std::string& id : remote_ids) {
    if (auto local = indexed_local(index, id)) return local;
  }
  return std::nullopt;
}

// The downloaded file stored here; its stored-file JSON.
std::expected<Json, ApiError> bring_file(MemorySync& sync, const WorkspaceRecord& remote) {
  const ContentAnswer content = TRY(sync.client->download_content(remote.id));
  // An error answer has to stop here, or its body would be stored as the file.
  if (content.status != 200) {
    return std::unexpected(api_error(content.status, "The file could not be downloaded from the workspace."));
  }
  return store_uploaded_file(*sync.store, content.bytes, blob_text(remote, "fileName").value_or("file"),
                             blob_text(remote, "mime").value_or("application/octet-stream"),
                             blob_text(remote, "sha256"));
}

}  // namespace

std::expected<Json, ApiError> pull_new_record(MemorySync& sync, const WorkspaceRecord& remote,
                                              const std::optional<std::string>& local_parent_id,
                                              const WorkspaceRecords& remote_records,
                                              const std::unordered_map<std::string, std::string>& workspace_index) {
  Json body = workspace_record_body(remote);
  if (local_parent_id) body["parentId"] = *local_parent_id;
  // If the workspace order is a, x, b and x is new, x goes after the copy of a. When a has no copy
  // here, it goes before the copy of b.
  if (auto after = indexed_local(workspace_index, preceding_sibling_id(remote, remote_records))) {
    body["afterId"] = *after;
  } else if (auto before = nearest_indexed(workspace_index, following_sibling_ids(remote, remote_records))) {
    // First among the siblings here: before them, not after the last.
    body["beforeId"] = *before;
  }
  if (is_file_record_type(remote.type)) {
    // The file is fetched and stored before the write transaction opens, so no download happens
    // inside it. The body then refers to the local blob.
    const Json stored = TRY(bring_file(sync, remote));
    body["blobId"] = json_member(stored, "id");
  }
  MemoryStore& store = *sync.store;
  return store.write([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    Json created = TRY(insert_new_record(store, connection, body, sync_actor()));
    // The pairing starts from the revision just created here and the workspace revision that was
    // copied. If this write fails, the error leaves the transaction and the new record goes with
    // it.
    TRY(write_sync_mapping(connection, answer_text(created, "id"), remote.id, answer_text(created, "revision"),
                           remote.revision));
    return created;
  });
}

std::expected<std::string, ApiError> pull_record_changes(MemorySync& sync, std::string_view local_id,
                                                         const WorkspaceRecord& local, const WorkspaceRecord& remote,
                                                         const WorkspaceRecords& remote_records,
                                                         const WorkspaceRecords& local_records, const SyncMap& map) {
  const auto reversed = reverse_map(map);
  // Follows the record through both steps: the update gives it a new revision, and the move below
  // must name that one, not the one first read.
  std::string current = local.revision;
  const Json change = changed_fields(remote, local);
  if (!change.empty()) {
    const Json updated = TRY(update_record(*sync.store, local_id, change, local.revision, sync_actor()));
    current = answer_text(updated, "revision");
  }
  const auto link = TRY(load_sync_link(*sync.store));
  const std::optional<std::string> root = link ? link->local_root : std::nullopt;
  std::optional<std::string> wanted_parent = root;
  if (remote.parent_id) {
    wanted_parent = indexed_local(reversed, remote.parent_id);
    // The workspace parent has no copy here, so the place cannot be expressed and the record stays
    // where it is; its field changes are kept.
    if (!wanted_parent) return current;
  }
  // A record without a parent is treated as sitting under the root on both sides, so the two
  // spellings of the same place compare equal.
  const std::optional<std::string> local_parent = local.parent_id ? local.parent_id : root;
  const auto wanted_after = indexed_local(reversed, preceding_sibling_id(remote, remote_records));
  const auto local_after = preceding_sibling_id(local, local_records);
  // With a, b, c here and a, c, b in the workspace, c is wanted after a but stands after b, so it
  // is moved. Equal parent and preceding sibling mean no move and no new revision.
  if (wanted_parent == local_parent && wanted_after == local_after) return current;
  Json move{{"parentId", wanted_parent ? Json(*wanted_parent) : Json(nullptr)}};
  if (wanted_after) {
    move["afterId"] = *wanted_after;
  } else if (auto before = nearest_indexed(reversed, following_sibling_ids(remote, remote_records))) {
    move["beforeId"] = *before;
  }
  const Json moved = TRY(move_record(*sync.store, local_id, move, current, sync_actor()));
  return answer_text(moved, "revision");
}

}  // namespace elvast::memory
