#pragma once
#include <chrono>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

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

// The state the overview is read from as a short tag: that of devices.sqlite,
// which holds every sandbox, kept computer, grant and connection it shows,
// so another window's change, or a run's, changes it (database_change_tag).
// What the runtime says of itself and the service tiles are not in it.
std::expected<std::string, ApiError> devices_change_tag(DevicesStore& store);

// Waits while that tag is still `seen` (wait_for_change), for at most
// `longest` or until `stop` is requested; gives the tag last taken.
std::expected<std::string, ApiError> wait_for_devices_change(DevicesStore& store, std::string_view seen,
                                                             std::chrono::milliseconds longest,
                                                             const std::stop_token& stop);

// One sandbox as a device beneath this computer.
Json sandbox_device_json(DevicesStore& store, const Sandbox& sandbox);

}  // namespace elvast::devices
