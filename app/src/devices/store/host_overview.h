#pragma once
#include <string>

#include "core/json.h"
#include "platform/job_limits.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// GET /elvast/api/compute/host: direct work on this computer as its
// execution target record, with the grants and the program catalogue (where
// each program was found). Grants that cannot be read count as none; it never
// fails.
Json host_overview(DevicesStore& store);

// What a direct run's record says of its boundary: no isolation, and which
// of its limits hold (each one that does not, with the reason).
std::string direct_work_boundary(const JobLimitsReport& limits);

}  // namespace elvast::devices
