/*
 * Settles one open sync conflict by the choice in the request. resolve_sync_conflict checks the
 * request, the conflict and the link, gathers what the handlers share in a Settling, and picks a
 * handler by the conflict's kind. A handler changes the workspace or the local store and then, on
 * most paths, saves or forgets the mapping between the two records. The conflict is marked
 * resolved only after its handler succeeded, so a failure returns early and leaves it open to
 * another try.
 */
#include <fmt/format.h>

#include "core/json_member.h"
#include "core/json_reader.h"
#include "core/try.h"
#include "memory/records/record_trash.h"
#include "memory/records/record_update.h"
#include "memory/schema/record_type.h"
#include "memory/store/actor.h"
#include "memory/sync/sync_service.h"
#include "memory/sync/sync_tables.h"
#include "memory/sync/workspace_reading.h"
#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

enum class Choice { mine, theirs };

// The fallback covers only text that does not parse; valid JSON of another kind comes back as it
// is.
Json parsed_or(const std::string& text, Json fallback) {
  auto value = read_json(text);
  return value ? std::move(*value) : std::move(fallback);
}

// This computer's content, as sent to the workspace.
Json local_content(const MemoryRecord& local, const Json& remote) {
  Json content{{"body", local.body},
               {"data", parsed_or(local.data, Json::object())},
               {"props", parsed_or(local.props, Json::object())},
               {"tags", parsed_or(local.tags, Json::array())}};
  // A block's title is left out of the content altogether, rather than sent empty.
  if (!is_block_type(local.type)) content["title"] = local.title;
  // The type is sent only when it differs or the workspace's copy names none: if both say
  // "folder", the member is left out.
  const std::string* remote_type = json_text_member(remote, "type");
  if (!remote_type || *remote_type != local.type) content["type"] = local.type;
  return content;
}

// The workspace's content, as written here; missing members are null.
Json workspace_patch(const MemoryRecord& local, const Json& remote) {
  Json patch{{"body", json_member(remote, "body")},
             {"data", json_member(remote, "data")},
             {"props", json_member(remote, "props")},
             {"tags", json_member(remote, "tags")}};
  if (!is_block_type(local.type)) patch["title"] = json_member(remote, "title");
  // Mirrors local_content: a matching type stays out of the patch, so the update touches it only
  // when the two sides differ.
  const std::string* remote_type = json_text_member(remote, "type");
  if (!remote_type || *remote_type != local.type) patch["type"] = json_member(remote, "type");
  return patch;
}

// A missing revision and one that is not a text both give none.
std::optional<std::string> revision_of(const Json& value) {
  const std::string* revision = json_text_member(value, "revision");
  return revision ? std::optional<std::string>(*revision) : std::nullopt;
}

// Any status but 200 becomes an error with that same status, so both_changed stops on it before it
// has written anything.
std::expected<Json, ApiError> read_remote(MemorySync& sync, const std::string& remote_id) {
  const WorkspaceAnswer answer =
      TRY(sync.client->request_json("GET", workspace_record_path(remote_id), std::nullopt, std::nullopt));
  if (answer.status != 200) return std::unexpected(api_error(answer.status, "The workspace record could not be read."));
  return answer.value;
}

// Holds references to the caller's sync and conflict, so it must not outlive the call that built
// it. An id the conflict lacks is an empty string here, and stored_remote is always an object.
struct Settling {
  MemorySync& sync;
  const PendingConflict& conflict;
  std::string local_id;
  std::string remote_id;
  Json stored_remote;
};

// Both versions are read before either side is written. "mine" sends the local content to the
// workspace, "theirs" writes the workspace's content here, and both end by saving the pair of
// revisions that now match.
std::expected<void, ApiError> both_changed(Settling& s, Choice choice) {
  const MemoryRecord local = TRY(require_local_record(*s.sync.store, s.local_id));
  const Json remote = TRY(read_remote(s.sync, s.remote_id));
  if (choice == Choice::mine) {
    // Never unconditional: a change made in the workspace meanwhile must
    // refuse this one rather than be overwritten unseen.
    const auto revision = revision_of(remote) ? revision_of(remote) : revision_of(s.stored_remote);
    // The revision just read wins over the one stored with the conflict: with "r7" read and "r5"
    // stored, "r7" is sent. The stored one serves only when the fresh answer has none.
    if (!revision) {
      return std::unexpected(api_error(409, "The workspace gave no revision for this record, so your version was not "
                                            "sent. Sync again, then choose."));
    }
    const WorkspaceAnswer put = TRY(s.sync.client->request_json("PUT", workspace_record_path(s.remote_id),
                                                                local_content(local, remote), revision));
    if (put.status != 200) {
      return std::unexpected(api_error(put.status, answer_error(put.value, "The workspace refused the change.")));
    }
    // Pairs the local revision whose content was sent with the one the workspace answered. Reading
    // the local revision again here could record an edit made during the request as already sent.
    return save_sync_mapping(*s.sync.store, s.local_id, s.remote_id, local.revision, answer_text(put.value, "revision"));
  }
  const Json updated =
      TRY(update_record(*s.sync.store, s.local_id, workspace_patch(local, remote), local.revision, sync_actor()));
  // The update gave the local record a new revision, so the mapping takes it from the answer;
  // local.revision is outdated by now.
  return save_sync_mapping(*s.sync.store, s.local_id, s.remote_id, answer_text(updated, "revision"),
                           answer_text(remote, "revision"));
}

// "mine" carries the deletion over to the workspace and drops the mapping; "theirs" brings the
// local record back with the workspace's content.
std::expected<void, ApiError> local_deleted(Settling& s, Choice choice) {
  if (choice == Choice::mine) {
    // The record is read first because the deletion is sent with its current revision.
    const WorkspaceAnswer read =
        TRY(s.sync.client->request_json("GET", workspace_record_path(s.remote_id), std::nullopt, std::nullopt));
    if (read.status == 200) {
      const WorkspaceAnswer deleted = TRY(s.sync.client->request_json(
          "DELETE", workspace_record_path(s.remote_id), std::nullopt, revision_of(read.value)));
      if (deleted.status != 200) {
        return std::unexpected(
            api_error(deleted.status, answer_error(deleted.value, "The workspace refused the deletion.")));
      }
    }
    return forget_sync_mapping(*s.sync.store, s.local_id);
  }
  const auto local = TRY(find_local_record(*s.sync.store, s.local_id));
  // There is nothing to restore when the record is gone, is live again, or has trashed_with set;
  // then only the mapping is dropped.
  if (!local || !local->deleted_at || local->trashed_with) return forget_sync_mapping(*s.sync.store, s.local_id);
  // Restoring comes before the update, which must be given the revision from this answer: `local`
  // was read while the record was still trashed.
  const Json restored = TRY(restore_record(*s.sync.store, s.local_id, sync_actor()));
  // The content comes from the state stored with the conflict; this branch sends no request to the
  // workspace.
  Json patch{{"body", json_member(s.stored_remote, "body")},
             {"data", json_member(s.stored_remote, "data")},
             {"props", json_member(s.stored_remote, "props")},
             {"tags", json_member(s.stored_remote, "tags")}};
  if (!is_block_type(local->type)) patch["title"] = json_member(s.stored_remote, "title");
  TRY(update_record(*s.sync.store, s.local_id, patch, revision_of(restored), sync_actor()));
  return {};
}

// "mine" leaves the local record as it is and only drops the mapping. "theirs" deletes it first,
// unless it is already gone or in the trash.
std::expected<void, ApiError> remote_deleted(Settling& s, Choice choice) {
  if (choice == Choice::theirs) {
    const auto local = TRY(find_local_record(*s.sync.store, s.local_id));
    if (local && !local->deleted_at) TRY(delete_record(*s.sync.store, s.local_id, local->revision, sync_actor()));
  }
  return forget_sync_mapping(*s.sync.store, s.local_id);
}

}  // namespace

std::expected<Json, ApiError> resolve_sync_conflict(MemorySync& sync, std::string_view conflict_id, const Json& request) {
  const std::string* choice_text = json_text_member(request, "choice");
  if (!choice_text || (*choice_text != "mine" && *choice_text != "theirs")) {
    return std::unexpected(
        api_error(400, "Choose mine (keep this computer's version) or theirs (take the workspace's)."));
  }
  // The check above let only two texts through, so whatever is not "mine" is "theirs".
  const Choice choice = *choice_text == "mine" ? Choice::mine : Choice::theirs;
  const auto conflict = TRY(find_open_conflict(*sync.store, conflict_id));
  if (!conflict) return std::unexpected(api_error(404, "That conflict is already settled."));
  if (!TRY(load_sync_link(*sync.store))) {
    return std::unexpected(api_error(409, "This computer is not connected to a workspace."));
  }
  // A missing state, a damaged text and a value of another kind all end as an empty object: "[1]"
  // parses, yet the next line replaces it.
  Json stored_remote = conflict->remote_state ? parsed_or(*conflict->remote_state, Json::object()) : Json::object();
  if (!stored_remote.is_object()) stored_remote = Json::object();
  Settling settling{sync, *conflict, conflict->local_id.value_or(""), conflict->remote_id.value_or(""),
                    std::move(stored_remote)};
  if (conflict->kind == "both-changed") {
    TRY(both_changed(settling, choice));
  } else if (conflict->kind == "local-deleted") {
    TRY(local_deleted(settling, choice));
  } else if (conflict->kind == "remote-deleted") {
    TRY(remote_deleted(settling, choice));
  } else {
    return std::unexpected(api_error(400, "Unknown conflict kind."));
  }
  // Must stay after the handlers: marked earlier, a conflict whose request failed would no longer
  // be found as open.
  TRY(mark_conflict_resolved(*sync.store, conflict_id));
  return memory_sync_status(sync);
}

}  // namespace elvast::memory
