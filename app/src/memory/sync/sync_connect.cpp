/*
 * Offers the folders a sync link can join, and makes that link. Both entry points start with
 * check_sign_in, which compares the account of the workspace tab with the account of the client's
 * session. The listing answers most sign-in trouble with a needsSignIn object, while connecting
 * answers it with an error. Connecting then settles the local folder, settles or creates the
 * workspace folder, stores the link and starts syncing, in that order, so that nothing is stored
 * until both ends are known.
 */
#include <fmt/format.h>

#include "core/json_member.h"
#include "core/try.h"
#include "memory/store/storage_summary.h"
#include "memory/sync/sync_service.h"
#include "memory/sync/sync_tables.h"
#include "memory/sync/workspace_reading.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kDifferentAccounts =
    "The workspace tab and this computer's session are different accounts. Sign in again.";
constexpr std::string_view kOneFolder = "Connect everything on this computer or one top-level folder.";

// Who is signed in on each side, when they agree.
struct SignIn {
  std::optional<std::string> refusal;  // the tab's sentence
  // Starts as a null value, not as an error, so after a refusal it still tests as present. Callers
  // therefore look at refusal first, then session, then same.
  std::expected<Json, ApiError> session = Json(nullptr);
  bool same = false;
};

// Asks the tab before the client: without an account there, nothing can be compared and the
// session is not requested. A failed session request stays in the result, so each caller can
// decide how to report it.
SignIn check_sign_in(MemorySync& sync) {
  SignIn check;
  auto account = sync.workspace_account();
  if (!account) {
    check.refusal = account.error();
    return check;
  }
  check.session = sync.client->session();
  if (check.session) check.same = json_member(*check.session, "id") == json_member(*account, "id");
  return check;
}

Json needs_sign_in(std::string_view reason) { return Json{{"needsSignIn", true}, {"reason", reason}}; }

Json counts_json(const FolderCounts& counts) { return Json{{"files", counts.files}, {"records", counts.records}}; }

// The chosen local folder: none for everything.
std::expected<std::optional<std::string>, ApiError> chosen_local_root(MemorySync& sync, const Json& request) {
  const Json& root = json_member(request, "localRoot");
  // A request that leaves out localRoot also ends here and links everything on this computer.
  if (root.is_null()) return std::nullopt;
  if (!root.is_string()) return std::unexpected(api_error(400, kOneFolder));
  const MemoryRecord record = TRY(require_local_record(*sync.store, root.get<std::string>()));
  if (record.type != "folder" || record.parent_id || record.deleted_at) return std::unexpected(api_error(400, kOneFolder));
  return record.id;
}

struct RemoteRoot {
  std::string id;
  std::string title;
};

std::expected<RemoteRoot, ApiError> chosen_remote_root(MemorySync& sync, const Json& request) {
  const Json& remote = json_member(request, "remote");
  if (const std::string* existing = json_text_member(remote, "existing")) {
    const WorkspaceAnswer answer =
        TRY(sync.client->request_json("GET", workspace_record_path(*existing), std::nullopt, std::nullopt));
    const std::string* type = json_text_member(answer.value, "type");
    if (answer.status != 200 || !type || *type != "folder") {
      return std::unexpected(api_error(404, "That workspace folder was not found."));
    }
    // The id in the answer wins over the one in the request, which is only the fallback when the
    // answer carries none.
    const std::string* id = json_text_member(answer.value, "id");
    return RemoteRoot{id ? *id : *existing, answer_text(answer.value, "title")};
  }
  if (const std::string* name = json_text_member(remote, "create")) {
    const WorkspaceAnswer answer =
        TRY(sync.client->request_json("POST", "records", Json{{"title", *name}, {"type", "folder"}}, std::nullopt));
    // Only 201 counts as created. Other answers keep their own status, with the workspace's
    // sentence when it gave one.
    if (answer.status != 201) {
      return std::unexpected(
          api_error(answer.status, answer_error(answer.value, "The workspace folder could not be created.")));
    }
    const std::string* title = json_text_member(answer.value, "title");
    return RemoteRoot{answer_text(answer.value, "id"), title ? *title : *name};
  }
  return std::unexpected(api_error(400, "Choose a workspace folder, or name a new one."));
}

}  // namespace

std::expected<Json, ApiError> list_workspace_folders(MemorySync& sync) {
  SignIn check = check_sign_in(sync);
  if (check.refusal) return needs_sign_in(*check.refusal);
  if (!check.session) {
    const ApiError& error = check.session.error();
    // A missing or refused session is something the person can mend, so it becomes a normal answer
    // with a reason. Other errors, such as a failed connection, go to the caller unchanged.
    if (error.status == 401 || error.status == 403) return needs_sign_in(error.message);
    return std::unexpected(error);
  }
  if (!check.same) return needs_sign_in(kDifferentAccounts);
  const WorkspaceAnswer answer = TRY(sync.client->request_json(
      "GET", "records?scope=home&type=folder&sort=title&dir=asc&limit=200", std::nullopt, std::nullopt));
  if (answer.status != 200) {
    return std::unexpected(api_error(answer.status, answer_error(answer.value, "The workspace could not list its folders.")));
  }
  Json remote_folders = Json::array();
  if (const Json& records = json_member(answer.value, "records"); records.is_array()) {
    for (const Json& record : records) {
      remote_folders.push_back(Json{{"id", json_member(record, "id")}, {"title", json_member(record, "title")}});
    }
  }
  Json folders = Json::array();
  for (const Json& folder : TRY(list_top_folders(*sync.store))) {
    const std::string id = answer_text(folder, "id");
    const FolderCounts counts = TRY(count_folder_contents(*sync.store, id));
    folders.push_back(
        Json{{"files", counts.files}, {"id", id}, {"records", counts.records}, {"title", json_member(folder, "title")}});
  }
  // No folder id means the whole store, the same choice as a connect without localRoot.
  const FolderCounts all = TRY(count_folder_contents(*sync.store, std::nullopt));
  const Json& session = *check.session;
  return Json{{"account",
               {{"email", json_member(session, "email")},
                {"id", json_member(session, "id")},
                {"workspace", json_member(json_member(session, "workspace"), "name")}}},
              {"local", {{"all", counts_json(all)}, {"folders", std::move(folders)}}},
              {"remoteFolders", std::move(remote_folders)}};
}

std::expected<Json, ApiError> connect_memory_sync(const std::shared_ptr<MemorySync>& sync, const Json& request) {
  // Checked before the sign-in and before a workspace folder can be created, so a second connect
  // changes nothing on either side.
  if (TRY(load_sync_link(*sync->store))) {
    return std::unexpected(api_error(409, "This computer is already connected. Disconnect first to connect differently."));
  }
  SignIn check = check_sign_in(*sync);
  if (check.refusal) return std::unexpected(api_error(401, *check.refusal));
  if (!check.session) return std::unexpected(check.session.error());
  if (!check.same) return std::unexpected(api_error(403, kDifferentAccounts));
  // The local choice is settled first because the remote one may create a folder. The other way
  // round, a bad localRoot would be refused only after a new folder had been left in the
  // workspace.
  const auto local_root = TRY(chosen_local_root(*sync, request));
  const RemoteRoot remote = TRY(chosen_remote_root(*sync, request));
  TRY(insert_sync_link(*sync->store, sync->origin, *check.session, local_root, remote.id, remote.title));
  return start_memory_sync(sync);
}

}  // namespace elvast::memory
