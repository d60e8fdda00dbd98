#pragma once
// Small facts about the running App that several reports share.
#include <string>

#include "app/app.h"
#include "core/json.h"

namespace elvast {

// The address of the hosted site the main-site tab shows.
std::string website_address(const App& app);

}  // namespace elvast
