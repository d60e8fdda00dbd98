#pragma once
// The JSON forms of a runtime's availability, of the sandbox limits and of a
// guest's own report, as the environments list, diagnostics, execution
// targets and runs read them.
#include <string>
#include <string_view>

#include "core/json.h"
#include "devices/runtime/sandbox_runtime.h"

namespace elvast::devices {

// "available" when available; otherwise "setup-required" with at least one
// reason, else "unavailable".
std::string_view runtime_status(const RuntimeAvailability& availability);
// The reasons joined with single spaces.
std::string joined_reasons(const RuntimeAvailability& availability);

Json runtime_limits_json(const RuntimeLimits& limits);
// Its `limits` are always those of the built-in record.
Json runtime_availability_json(const RuntimeAvailability& availability);

// The guest object of an INFO reply's payload (lines of a key, a space and a
// value): what the guest agent says of itself and of its file system.
Json guest_report_json(std::string_view payload);

}  // namespace elvast::devices
