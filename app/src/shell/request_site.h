#pragma once
// Where a request to one of the program's schemes came from, for engines that
// do not say it themselves: what a browser would send as Sec-Fetch-Site.
#include <string>
#include <string_view>

namespace elvast::shell {

// "scheme://host[:port]" of an absolute address, lower-case; "" when it has none.
std::string address_origin(std::string_view url);

// From the request's `Origin` and `Referer` headers (as the page sent them,
// "" when absent) and the address of the asking view's page: "same-origin",
// "cross-site" or "none" (the program or the person asked, before any page).
// A same-origin request carries no `Origin`, so one that names another origin
// (or "null") is cross-site; without either header the asking page decides,
// and anything that cannot be told apart counts as cross-site.
std::string scheme_request_site(std::string_view origin_header, std::string_view referer, std::string_view view_page,
                                std::string_view request_url);

}  // namespace elvast::shell
