#pragma once
// The sync service: the one object through which this computer's Memory
// stays in step with the hosted workspace. It holds the handles a sync needs,
// whether a pass runs, and that pass's progress; whether this computer is
// connected, the last result and the conflicts live in the sync tables.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json.h"
#include "memory/store/memory_store.h"
#include "memory/sync/workspace_client.h"

namespace elvast::memory {

// The signed-in workspace account of the main-site tab {id, email}, or the
// sentence that says why there is none.
using WorkspaceAccount = std::function<std::expected<Json, std::string>()>;

struct MemorySync {
  std::string origin;  // the hosted site, as the client addresses it
  std::shared_ptr<MemoryStore> store;
  std::shared_ptr<WorkspaceClient> client;
  WorkspaceAccount workspace_account;
  // Null while no pass runs, else {"step": sentence}. Where the store's lock
  // is held too, it is taken first.
  std::mutex progress_lock;
  Json progress = nullptr;
  // Claimed with one exchange by the start of a pass, cleared by its worker.
  std::atomic<bool> running{false};
};

std::shared_ptr<MemorySync> create_memory_sync(std::string origin, std::shared_ptr<MemoryStore> store,
                                               std::shared_ptr<WorkspaceClient> client,
                                               WorkspaceAccount workspace_account);

void set_sync_progress(MemorySync& sync, std::string_view step);
void clear_sync_progress(MemorySync& sync);
Json copy_sync_progress(MemorySync& sync);

}  // namespace elvast::memory
