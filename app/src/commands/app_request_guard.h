#pragma once
// The one guard every built-in application's scheme applies before its
// router: the web view's label says which tab asked, but a tab can be led to
// a page that is not the application's own, so the request must also name
// the application as its own address, Origin and Referer, must not be marked
// cross-site, and data it carries must be JSON (what no form or no-cors
// request of a foreign page can send).
#include <optional>
#include <string_view>

#include "core/api_error.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast {

// `<app>://localhost` or `http://<app>.localhost`, with no credentials and no port.
bool is_local_app_address(const Url& url, std::string_view app);

// The refusal a request to the application `app` gets, or none when it may
// be routed: 403 when it does not come from the application's own page, 415
// when it carries a body that is not JSON (file uploads, which send raw bytes,
// excepted).
std::optional<HttpResponse> refuse_foreign_app_request(const shell::SchemeRequest& request, std::string_view app);

// Whether the request's address, Origin and Referer all name the application
// and the web view did not mark it cross-site.
bool comes_from_local_app(const shell::SchemeRequest& request, std::string_view app);

}  // namespace elvast
