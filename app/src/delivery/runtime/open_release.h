#pragma once
// Opening a registered release for the person: proves that what will be
// served is exactly what was registered, then serves it on a preview server
// of its own, or reuses the one already running. At most six are served.
#include <cstddef>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/runtime/release_server_records.h"

namespace elvast::delivery {

inline constexpr std::size_t kServedReleaseLimit = 6;

// {"launch": {"kind": "site", "url"}, "release", "runtime": {dataBranchId,
// port, startedAt, state, url}}. Holds the registry's lock for the whole open.
std::expected<Json, ApiError> open_release(ServedReleases& served, std::string_view project_id,
                                           std::string_view release_id);

// {"state": "running", dataBranchId, port, startedAt, url} while the
// release is served, else {"state": "stopped"}.
Json served_release_runtime(ServedReleases& served, std::string_view release_id);
// Stops the release's server when it runs and waits until its port is free;
// {"state": "stopped"} either way.
Json stop_served_release(ServedReleases& served, std::string_view release_id);

}  // namespace elvast::delivery
