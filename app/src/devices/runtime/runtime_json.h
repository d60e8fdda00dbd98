#pragma once
// The JSON forms of a runtime's availability and of the sandbox limits, as
// the environments list, diagnostics and execution targets show them.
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

}  // namespace elvast::devices
