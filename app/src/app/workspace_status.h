#pragma once
// The hosted workspace's connection state as the local applications show it
// (the Devices overview's workspace tile), read from the main-site tab.
#include "core/json.h"

namespace elvast {

class HostedSite;

// {status, reason} or, when signed in, {status "connected", account {id,
// email}}. Asks the first main-site tab for its session and blocks while the
// page answers; never fails and never signs Games in. Without a site or an
// open tab the workspace is "not-open".
Json workspace_status(HostedSite* site);

}  // namespace elvast
