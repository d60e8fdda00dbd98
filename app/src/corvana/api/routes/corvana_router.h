#pragma once
// The Corvana API: every request whose path begins with /elvast/api/corvana,
// and the session request /elvast/api/session. Delivery routes (jobs,
// release previews, the delivery environment) are tried first when the
// delivery service is present and read their bodies leniently; the Corvana
// routes follow, take only GET and POST, and read bodies strictly. Ids of
// the wrong shape make a route not match. Keeps no state and holds no lock.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast {
struct CorvanaServices;
}

namespace elvast::corvana {

// `path` is the URL's path, still percent-encoded.
std::expected<HttpResponse, ApiError> route_corvana_api(const CorvanaServices& services, std::string_view method,
                                                        const Url& url, std::string_view path,
                                                        const shell::SchemeRequest& request);

// 404 "Corvana on this computer does not serve that address."
ApiError not_served_error();

}  // namespace elvast::corvana
