#pragma once
// The translation between paused browser requests and the program's scheme
// handlers: a `Fetch.requestPaused` event becomes a `SchemeRequest`, and an
// `HttpResponse` becomes the parameters of `Fetch.fulfillRequest`.
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast::chromium {

// "scheme://host[:port]" of an absolute http(s) address, lower-case, without
// the default port; "" for anything else (which counts as an opaque origin).
std::string origin_of(std::string_view url);

// The scheme served at `http://<scheme>.localhost/...`, or "" when the
// address is not one of those.
std::string localhost_scheme_of(std::string_view url);

// What a browser would send as Sec-Fetch-Site for a request to `url` made by
// a page of `initiator_origin` ("" when the person asked, e.g. typed or the
// program navigated): "none", "same-origin", "same-site" or "cross-site".
// Sites are compared by scheme and the last two labels of the host (so each
// `<scheme>.localhost` is a site of its own, as in browsers), a stand-in for
// the public-suffix list.
std::string sec_fetch_site(std::string_view initiator_origin, std::string_view url);

// The request as the scheme handler sees it: method, address, the page's
// headers plus the derived Sec-Fetch-Site, and the body bytes (from the
// base64 entries when the browser gave them, else from the text form).
shell::SchemeRequest scheme_request_from(const Json& paused_request, std::string_view initiator_origin);

// The parameters of Fetch.fulfillRequest for the answer.
Json fulfill_params(std::string_view request_id, const HttpResponse& response);

}  // namespace elvast::chromium
