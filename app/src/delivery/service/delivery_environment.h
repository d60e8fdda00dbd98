#pragma once
// What delivery can use on this computer, for the Corvana page: Claude Code,
// a verification browser, the grant over the projects' work folder, the job
// kinds, the runner and the releases being served.
#include "core/json.h"
#include "delivery/runtime/release_verification.h"
#include "delivery/service/delivery_service.h"

namespace elvast::delivery {

// Reads only and never fails.
Json delivery_environment_json(Delivery& delivery, const BrowserSearch& browsers = {});

}  // namespace elvast::delivery
