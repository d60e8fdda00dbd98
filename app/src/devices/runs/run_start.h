#pragma once
// The one way a run comes into being: the request is checked field by
// field, its folder and target resolved, the run recorded as running and its
// own `devices-run` thread started. The answer is the run as `get_run` shows
// it while the thread works.
#include <expected>
#include <memory>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

inline constexpr std::int64_t kDefaultRunSeconds = 1'800;
inline constexpr std::int64_t kLongestRunSeconds = 21'600;

std::expected<Json, ApiError> start_run(const std::shared_ptr<RunStore>& store, const Json& request);

}  // namespace elvast::devices
