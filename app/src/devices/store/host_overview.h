#pragma once
#include "core/json.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// GET /elvast/api/compute/host: direct work on this computer as its
// execution target record, with the grants and the program catalogue (where
// each program was found). Grants that cannot be read count as none; it never
// fails.
Json host_overview(DevicesStore& store);

}  // namespace elvast::devices
