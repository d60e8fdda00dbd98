/*
 * Sends local records to the workspace, either as changes to a paired copy or as a new copy. A
 * change goes out in up to two requests, first the differing fields and then the place, and each
 * names the revision it builds on. The workspace answers 412 when that revision is out of date,
 * which is returned as a conflict outcome and not as an error, so the caller can record it. The
 * field comparison here also serves the opposite direction.
 */
#include "memory/sync/record_changes.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/schema/record_type.h"
#include "memory/store/memory_blob.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

std::optional<std::string> mapped_remote(const SyncMap& map, const std::optional<std::string>& local_id) {
  if (!local_id) return std::nullopt;
  const auto entry = map.find(*local_id);
  if (entry == map.end()) return std::nullopt;
  return entry->second.remote_id;
}

// Moves the workspace copy only if its parent or preceding sibling differs from the local place.
// The revision passed in comes back unchanged when no move is needed, so the caller always gets
// the one to store.
std::expected<PushOutcome, ApiError> push_place(MemorySync& sync, const WorkspaceRecord& local,
                                                const WorkspaceRecord& remote, std::string_view remote_id,
                                                const WorkspaceRecords& remote_records,
                                                const WorkspaceRecords& local_records, const SyncMap& map,
                                                std::string current) {
  const auto link = TRY(load_sync_link(*sync.store));
  const std::string root = link ? link->remote_root : std::string();
  std::string wanted_parent = root;
  if (local.parent_id) {
    auto paired = mapped_remote(map, local.parent_id);
    // The local parent has no partner yet, so there is no workspace id to move under. The fields
    // already sent still count as pushed.
    if (!paired) return PushOutcome{PushOutcome::Kind::pushed, std::move(current)};
    wanted_parent = std::move(*paired);
  }
  // A workspace record without a parent stands under the synced root, so it is compared by the
  // root's id, as the local side is above.
  const std::string remote_parent = remote.parent_id.value_or(root);
  // The local neighbour is translated to a workspace id first, because the two sides can only be
  // compared in one set of ids. An unpaired neighbour gives nullopt, the same as having none.
  const auto wanted_after = mapped_remote(map, preceding_sibling_id(local, local_records));
  const auto remote_after = preceding_sibling_id(remote, remote_records);
  if (wanted_parent == remote_parent && wanted_after == remote_after) {
    return PushOutcome{PushOutcome::Kind::pushed, std::move(current)};
  }
  Json move{{"parentId", wanted_parent}};
  // Without a paired preceding sibling the move names only the parent.
  if (wanted_after) move["afterId"] = *wanted_after;
  const WorkspaceAnswer answer =
      TRY(sync.client->request_json("POST", workspace_record_path(remote_id, "/move"), move, current));
  if (answer.status == 412) return PushOutcome{PushOutcome::Kind::conflict, {}};
  if (answer.status != 200) {
    return std::unexpected(api_error(answer.status, answer_error(answer.value, "The workspace refused the move.")));
  }
  return PushOutcome{PushOutcome::Kind::pushed, answer_text(answer.value, "revision")};
}

}  // namespace

Json changed_fields(const WorkspaceRecord& source, const WorkspaceRecord& target) {
  Json change = Json::object();
  if (source.type != target.type) {
    // Data belongs to its type, so both go together even when the data is equal. A record that
    // differs only in type gives a change with type and data and nothing else.
    change["type"] = source.type;
    change["data"] = source.data;
  }
  if (source.title != target.title && !is_block_type(source.type)) change["title"] = source.title;
  if (source.body != target.body) change["body"] = source.body;
  // Skipped when the type change above has already put the data in.
  if (source.data != target.data && !change.contains("data")) change["data"] = source.data;
  if (source.props != target.props) change["props"] = source.props;
  if (source.tags != target.tags) change["tags"] = source.tags;
  // An empty object means no field differs, and callers then skip the update request.
  return change;
}

std::expected<PushOutcome, ApiError> push_record_changes(MemorySync& sync, const WorkspaceRecord& local,
                                                         const WorkspaceRecord& remote, std::string_view remote_id,
                                                         const WorkspaceRecords& remote_records,
                                                         const WorkspaceRecords& local_records, const SyncMap& map) {
  std::string current = remote.revision;
  const Json change = changed_fields(local, remote);
  if (!change.empty()) {
    // The request names the revision that was read, so an edit made in the workspace since then is
    // answered with 412 and not overwritten.
    const WorkspaceAnswer answer =
        TRY(sync.client->request_json("PUT", workspace_record_path(remote_id), change, remote.revision));
    if (answer.status == 412) return PushOutcome{PushOutcome::Kind::conflict, {}};
    if (answer.status != 200) {
      return std::unexpected(api_error(answer.status, answer_error(answer.value, "The workspace refused the change.")));
    }
    // The update gave the copy a new revision. The move has to name this one, since the revision
    // read earlier is now out of date.
    current = answer_text(answer.value, "revision");
  }
  return push_place(sync, local, remote, remote_id, remote_records, local_records, map, std::move(current));
}

std::expected<Json, ApiError> push_new_record(MemorySync& sync, const WorkspaceRecord& local,
                                              std::string_view remote_parent_id, const WorkspaceRecords& local_records,
                                              const SyncMap& map) {
  Json body = workspace_record_body(local);
  // Local ids mean nothing to the workspace, so the parent is given by its workspace id, and the
  // preceding sibling is named only if it is paired.
  body["parentId"] = remote_parent_id;
  if (auto after = mapped_remote(map, preceding_sibling_id(local, local_records))) body["afterId"] = *after;
  if (is_file_record_type(local.type)) {
    // The bytes must be uploaded before the record is created, because the record refers to them
    // by the blob id that the upload returns.
    const BlobContent stored = TRY(get_blob(*sync.store, blob_text(local, "id").value_or("")));
    const WorkspaceAnswer uploaded =
        TRY(sync.client->upload_blob(blob_text(local, "fileName").value_or("file"),
                                     blob_text(local, "mime").value_or("application/octet-stream"), stored.bytes));
    if (uploaded.status != 201) {
      return std::unexpected(
          api_error(uploaded.status, answer_error(uploaded.value, "The workspace did not accept the file.")));
    }
    // The workspace's own id for the file takes the place of any local one in the body.
    body["blobId"] = json_member(uploaded.value, "id");
  }
  const WorkspaceAnswer created = TRY(sync.client->request_json("POST", "records", body, std::nullopt));
  if (created.status != 201) {
    return std::unexpected(api_error(created.status, answer_error(created.value, "The workspace refused the record.")));
  }
  return created.value;
}

}  // namespace elvast::memory
