#pragma once
// What the Memory window asks of Memory sync, the six operations behind its
// `/elvast/api/local/sync` routes and the tag of the status. The sync service implements it; each
// answers a JSON value or an ApiError. `connect` and `start` may start a
// pass on a worker thread of the service's own, which must keep the service
// alive (the service is held by a shared handle).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/api_error.h"

namespace elvast::memory {

class MemorySyncApi {
 public:
  virtual ~MemorySyncApi() = default;

  // The link, whether a pass runs, its progress, the last result and the open conflicts.
  virtual std::expected<nlohmann::json, ApiError> status() = 0;
  // A tag that changes whenever the status may read differently: the store
  // changed (the sync tables live in it), a pass started, moved to another
  // step or ended, or the workspace session's account changed. A page
  // showing the status holds a look at it.
  virtual std::expected<std::string, ApiError> status_tag() = 0;
  // The hosted workspace's top-level folders for the connect dialog.
  virtual std::expected<nlohmann::json, ApiError> list_workspace_folders() = 0;
  // Links this computer's Memory to a workspace folder and starts the first pass.
  virtual std::expected<nlohmann::json, ApiError> connect(const nlohmann::json& request) = 0;
  // Starts a pass (or reports the one that runs) and answers the status.
  virtual std::expected<nlohmann::json, ApiError> start() = 0;
  // Removes the link, the map and the conflicts; refused while a pass runs.
  virtual std::expected<nlohmann::json, ApiError> disconnect() = 0;
  // Settles one open conflict with {choice: "mine" | "theirs"}.
  virtual std::expected<nlohmann::json, ApiError> resolve_conflict(std::string_view conflict_id,
                                                                   const nlohmann::json& request) = 0;
};

}  // namespace elvast::memory
