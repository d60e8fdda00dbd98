/*
 * Answers the sync requests and runs one background pass at a time. Starting claims the shared
 * `running` flag and launches a detached worker, which checks the session, runs the pass, stores
 * its result in the link row and then lowers the flag. The status and its tag both draw on the
 * store, that flag, the current step and the client's account. A pass needs a stored link, and
 * disconnecting is refused while the flag is up.
 */
#include "memory/sync/sync_service.h"

#include <fmt/format.h>

#include <functional>

#include "core/json_member.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "memory/store/change_tag.h"
#include "memory/store/memory_record.h"
#include "memory/sync/sync_pass.h"
#include "memory/sync/sync_tables.h"
#include "threads/named_thread.h"

namespace elvast::memory {
namespace {

// A link without a local root gives null. A root whose record is not found keeps its id under a
// placeholder title, so the status still answers instead of failing.
std::expected<Json, ApiError> local_root_json(MemorySync& sync, DbConnection& connection, const SyncLink& link) {
  if (!link.local_root) return Json(nullptr);
  const auto record = TRY(select_record(*sync.store, connection, *link.local_root));
  if (!record) return Json{{"id", *link.local_root}, {"title", "(removed folder)"}};
  return Json{{"id", record->id}, {"title", record->title}};
}

Json link_json(const SyncLink& link, Json local_root) {
  return Json{{"accountId", link.account_id},
              {"email", json_or_null(link.email)},
              {"lastSyncAt", json_or_null(link.last_sync_at)},
              {"localRoot", std::move(local_root)},
              {"remoteRoot", {{"id", link.remote_root}, {"title", link.remote_root_title}}},
              {"since", link.created_at},
              {"workspace", json_or_null(link.workspace)}};
}

std::expected<Json, ApiError> sync_status_json(MemorySync& sync, const std::optional<std::string>& session_account) {
  // Link, conflicts and progress come from one moment: the store's lock is
  // held across them, and the progress lock is taken inside it.
  return sync.store->read([&](DbConnection& connection) -> std::expected<Json, ApiError> {
    // Reads through the connection in hand, since load_sync_link would enter the store's read a
    // second time from inside this one.
    const auto link = TRY(read_sync_link(connection));
    Json conflicts = TRY(list_open_conflicts(connection));
    Json link_value = nullptr;
    if (link) link_value = link_json(*link, TRY(local_root_json(sync, connection, *link)));
    // Needs a link and a signed-in account that match: a link for acct-1 with a session for acct-2
    // gives connected true and sameAccount false.
    const bool same_account = link && session_account && *session_account == link->account_id;
    return Json{{"conflicts", std::move(conflicts)},
                {"connected", link.has_value()},
                {"lastResult", link && link->last_result ? *link->last_result : Json(nullptr)},
                {"link", std::move(link_value)},
                {"origin", sync.origin},
                {"progress", copy_sync_progress(sync)},
                {"running", sync.running.load()},
                {"sameAccount", same_account},
                {"sessionAccount", json_or_null(session_account)}};
  });
}

Json failure_result(const ApiError& error) {
  return Json{{"at", now_timestamp()}, {"error", error.message}, {"ok", false}, {"status", error.status}};
}

class SyncApi final : public MemorySyncApi {
 public:
  explicit SyncApi(std::shared_ptr<MemorySync> sync) : sync_(std::move(sync)) {}
  std::expected<Json, ApiError> status() override { return memory_sync_status(*sync_); }
  std::expected<std::string, ApiError> status_tag() override { return sync_status_tag(*sync_); }
  std::expected<Json, ApiError> list_workspace_folders() override { return memory::list_workspace_folders(*sync_); }
  std::expected<Json, ApiError> connect(const Json& request) override { return connect_memory_sync(sync_, request); }
  std::expected<Json, ApiError> start() override { return start_memory_sync(sync_); }
  std::expected<Json, ApiError> disconnect() override { return disconnect_memory_sync(*sync_); }
  std::expected<Json, ApiError> resolve_conflict(std::string_view id, const Json& request) override {
    return resolve_sync_conflict(*sync_, id, request);
  }

 private:
  // Connect and start take the shared pointer because a pass outlives the call that began it; the
  // other calls finish before returning and take a reference.
  std::shared_ptr<MemorySync> sync_;
};

}  // namespace

std::expected<Json, ApiError> memory_sync_status(MemorySync& sync) {
  return sync_status_json(sync, sync.client->account());
}

std::expected<std::string, ApiError> sync_status_tag(MemorySync& sync) {
  const std::string stored = TRY(store_change_tag(*sync.store));
  const bool running = sync.running.load();
  // The session's account is read outside the store, so a sign-in or
  // sign-out in the main-site tab moves no other part of the tag. Hashed
  // with the step: a sentence and an id, where the tag travels as an ETag.
  const Json outside_store{{"account", json_or_null(sync.client->account())}, {"progress", copy_sync_progress(sync)}};
  const std::size_t beside = std::hash<std::string>{}(outside_store.dump());
  return fmt::format("{}-{}-{:x}", stored, running ? "running" : "idle", beside);
}

std::expected<Json, ApiError> start_memory_sync(const std::shared_ptr<MemorySync>& sync) {
  const auto link = TRY(load_sync_link(*sync->store));
  if (!link) return std::unexpected(api_error(409, "This computer is not connected to a workspace."));
  // exchange returns the old value, so of two simultaneous calls just one sees false and starts a
  // worker. The other falls through and answers with the status of the pass already claimed.
  if (!sync->running.exchange(true)) {
    // Set before the thread exists, so it cannot overwrite a step the worker has already reported.
    set_sync_progress(*sync, "Starting…");
    // The lambda's copy of the pointer keeps the MemorySync alive for as long as the detached
    // thread runs.
    auto started = start_detached_thread(std::nullopt, [sync] { run_sync_worker(sync); });
    // With no worker to lower the flag, the claim is given back here; otherwise later starts would
    // do nothing and disconnect would keep answering 409.
    if (!started) {
      clear_sync_progress(*sync);
      sync->running.store(false);
      return std::unexpected(api_error(503, "The sync could not start on this computer."));
    }
  }
  return memory_sync_status(*sync);
}

void run_sync_worker(std::shared_ptr<MemorySync> sync) {
  set_sync_progress(*sync, "Checking the workspace session…");
  Json result;
  // A session error is stored as a failed result with status 401, and the pass is not attempted.
  if (auto account = sync->workspace_account(); !account) {
    result = failure_result(api_error(401, account.error()));
  } else if (auto summary = run_sync_pass(*sync)) {
    result = std::move(*summary);
  } else {
    result = failure_result(summary.error());
  }
  // The result is stored before the flag drops, so a caller that sees the pass end can read its
  // outcome. Progress is cleared before the flag too, or it could wipe the first step of a newly
  // started pass.
  ignore_failure(record_sync_result(*sync->store, result), "the status shows the previous result then");
  clear_sync_progress(*sync);
  sync->running.store(false);
}

std::expected<Json, ApiError> disconnect_memory_sync(MemorySync& sync) {
  if (sync.running.load()) return std::unexpected(api_error(409, "Wait for the current sync to finish, then disconnect."));
  TRY(clear_sync_tables(*sync.store));
  return memory_sync_status(sync);
}

std::shared_ptr<MemorySyncApi> memory_sync_api(std::shared_ptr<MemorySync> sync) {
  return std::make_shared<SyncApi>(std::move(sync));
}

}  // namespace elvast::memory
