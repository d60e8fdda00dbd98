#pragma once
// The places a run can go, as the JSON records every view shows: direct work
// on this computer, a sandbox beneath it, and direct work on a connected
// remote computer. Built on demand; nothing here is stored.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runtime/sandbox_runtime.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

inline constexpr std::string_view kRemoteSandboxReason =
    "A sandbox beneath a remote computer is not offered by this release; direct work as the connected account is.";
inline constexpr std::string_view kRemoteNotConnectedReason =
    "What a remote computer can run is known only once it is connected; Elvast assumes nothing. Keeping it here runs "
    "nothing.";

// This computer's two targets, direct work first, then the sandbox built from
// the availability the caller asked for.
Json target_availability(DevicesStore& store, const RuntimeAvailability& availability);

// GET /elvast/api/compute/devices/targets/<id>: what one device offers.
std::expected<Json, ApiError> computer_targets(DevicesStore& store, std::string_view device_id);

// The record of a connected remote computer; a stored address that fails
// the address check gives an empty address text.
Json remote_target_json(const Computer& computer, const RemoteConnection& connection);

}  // namespace elvast::devices
