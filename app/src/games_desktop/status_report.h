#pragma once
// The status report: the one object from which the shell page and the Games
// page learn the visible state of the program in a single call.
#include <optional>
#include <string>

#include "app/app.h"
#include "core/json.h"

namespace elvast {

// The Games status for the site's account with `identity`, `room`, `tab`,
// `link`, `extension` and `app` added; `window` picks the arrivals and the first tab.
Json status_report(const AppHandle& handle, App& app, const std::optional<std::string>& window);

}  // namespace elvast
