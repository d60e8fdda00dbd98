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

// What of a job's limits holds: {held: [{kind, value, by}], notHeld: [the
// sentence of each that does not]}; `kind` is "processes", "memory" (bytes)
// or "processors", `by` "service-manager" or "control-group".
Json job_limits_json(const JobLimitsReport& report);

// The sandbox limits, each figure that `held` does not hold shown as null:
// what a page shows is what holds. `holds` is `job_limits_json` of `held`.
Json runtime_limits_json(const RuntimeLimits& limits, const JobLimitsReport& held);
// Its `limits` are those of the built-in record, as its `limits` hold them.
Json runtime_availability_json(const RuntimeAvailability& availability);

// The guest object of an INFO reply's payload (lines of a key, a space and a
// value): what the guest agent says of itself and of its file system.
Json guest_report_json(std::string_view payload);

}  // namespace elvast::devices
