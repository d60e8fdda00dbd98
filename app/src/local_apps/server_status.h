#pragma once
// What this computer can do for its agents, as the Server page shows it:
// the connector, the runner, the granted folders, the tools, the packages
// and the skills of the built-in agents. Built fresh for every request.
#include "local_apps/local_app_router.h"

namespace elvast {

// Never fails: every part that cannot be read gives its null, empty or
// default value.
Json server_status(const LocalServices& services);

}  // namespace elvast
