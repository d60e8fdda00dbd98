#pragma once
// The machine behind a sandbox row, and the settling at opening of the
// sandboxes a previous run of the program left half way.
#include <expected>

#include "core/api_error.h"
#include "devices/runtime/sandbox_runtime.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// The description every runtime call about one sandbox carries.
SandboxMachine sandbox_machine(const DevicesStore& store, const Sandbox& sandbox);

// Asks the runtime what became of each sandbox left starting, running,
// stopping or discarding, and records the finding. It starts, stops and
// removes nothing; a machine whose state cannot be read, or is neither
// absent, off nor running, keeps its row as it is. Runs before the store is
// handed out; a database failure stops the opening.
std::expected<void, ApiError> recover_sandboxes(DevicesStore& store);

}  // namespace elvast::devices
