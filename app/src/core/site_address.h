#pragma once
// Which addresses a browser tab may open: any https site, and http only for a
// preview served by this computer.
#include <expected>
#include <string>
#include <string_view>

namespace elvast {

// The scheme under which the window shell serves its own files; never opened in a tab.
inline constexpr std::string_view kShellAssetScheme = "asset";

// The address written out again by the URL parser (scheme and host in lower
// case, default port dropped, empty path as "/"), or the sentence for the
// person that says why the tab may not open it.
std::expected<std::string, std::string> check_site_address(std::string_view address);

}  // namespace elvast
