/*
 * Builds the shared sync object and guards its progress value: setting, clearing and copying each
 * take progress_lock, so a reader on another thread gets a whole value.
 */
#include "memory/sync/memory_sync.h"

namespace elvast::memory {

std::shared_ptr<MemorySync> create_memory_sync(std::string origin, std::shared_ptr<MemoryStore> store,
                                               std::shared_ptr<WorkspaceClient> client,
                                               WorkspaceAccount workspace_account) {
  auto sync = std::make_shared<MemorySync>();
  sync->origin = std::move(origin);
  sync->store = std::move(store);
  sync->client = std::move(client);
  sync->workspace_account = std::move(workspace_account);
  return sync;
}

void set_sync_progress(MemorySync& sync, std::string_view step) {
  std::lock_guard held(sync.progress_lock);
  sync.progress = Json{{"step", step}};
}

void clear_sync_progress(MemorySync& sync) {
  std::lock_guard held(sync.progress_lock);
  sync.progress = nullptr;
}

Json copy_sync_progress(MemorySync& sync) {
  // The copy is made before the lock is released, so later steps do not change what the caller
  // holds.
  std::lock_guard held(sync.progress_lock);
  return sync.progress;
}

}  // namespace elvast::memory
