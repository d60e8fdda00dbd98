#pragma once
#include <expected>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// GET /elvast/api/compute/devices: this computer with its two explicit
// offers, its sandboxes, the kept computers, the service records the Devices
// API built for this request (placed unchanged), the add form's choices and
// fixed notes. Writes nothing; the runtime is asked anew on every request.
std::expected<Json, ApiError> devices_overview(DevicesStore& store, const Json& services);

// One sandbox as a device beneath this computer.
Json sandbox_device_json(DevicesStore& store, const Sandbox& sandbox);

}  // namespace elvast::devices
