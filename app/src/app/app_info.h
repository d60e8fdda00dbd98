#pragma once
// Small facts about the running App that several reports share.
#include <string>

#include "app/app.h"
#include "core/json.h"

namespace elvast {

// {configured: an update feed is set, fixture: test mode's certificate goes with it}.
Json update_feed_info(const App& app);

// The address of the hosted site the main-site tab shows.
std::string website_address(const App& app);

}  // namespace elvast
