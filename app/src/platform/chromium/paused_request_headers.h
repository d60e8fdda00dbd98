#pragma once
// The headers a request the browser paused goes on with, given the headers
// the program's views add by where a request goes (shell/origin_headers.h).
#include <optional>
#include <vector>

#include "core/json.h"
#include "shell/origin_headers.h"

namespace elvast::chromium {

// For a paused request (the "request" of Fetch.requestPaused): its own
// headers without any of the added headers' names a page set itself, then
// the added headers given for its origin, as Fetch.continueRequest takes
// them. None when the request goes on as it is.
std::optional<Json> paused_request_headers(const Json& request, const std::vector<shell::OriginHeader>& added);

}  // namespace elvast::chromium
