#pragma once
// GET /elvast/api/compute/runs/targets: every place this computer can send a
// run to now, and the sandboxes a sandbox run can be placed in.
#include <expected>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runs/run_store.h"

namespace elvast::devices {

// {computerId, sandboxes, targets}: direct work here, the sandbox runtime,
// then each connected computer in the order they were added.
std::expected<Json, ApiError> list_run_targets(RunStore& store);

}  // namespace elvast::devices
