#pragma once
// The sync API behind the Memory window's `/elvast/api/local/sync` routes:
// the status answer, starting a pass on a worker thread, disconnecting, the
// connect preview and connect, and conflict resolution.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "memory/store/memory_sync_api.h"
#include "memory/sync/memory_sync.h"

namespace elvast::memory {

// The status object: conflicts, connected, lastResult, link, origin,
// progress, running, sameAccount, sessionAccount.
std::expected<Json, ApiError> memory_sync_status(MemorySync& sync);
// Changes whenever the status may read differently (MemorySyncApi::status_tag).
std::expected<std::string, ApiError> sync_status_tag(MemorySync& sync);
// Claims the one pass and starts its worker, or reports the one running.
std::expected<Json, ApiError> start_memory_sync(const std::shared_ptr<MemorySync>& sync);
std::expected<Json, ApiError> disconnect_memory_sync(MemorySync& sync);
// Runs on the worker thread: the session check, one pass, the result kept.
void run_sync_worker(std::shared_ptr<MemorySync> sync);

std::expected<Json, ApiError> list_workspace_folders(MemorySync& sync);
std::expected<Json, ApiError> connect_memory_sync(const std::shared_ptr<MemorySync>& sync, const Json& request);
std::expected<Json, ApiError> resolve_sync_conflict(MemorySync& sync, std::string_view conflict_id, const Json& request);

// The service as the Memory window's routes reach it.
std::shared_ptr<MemorySyncApi> memory_sync_api(std::shared_ptr<MemorySync> sync);

}  // namespace elvast::memory
