#pragma once
// Request filters as the engines take them. Depends on nothing but the
// standard library, so the desktop web view's web-process extension builds
// the same rule in.
#include <string_view>

namespace elvast::shell {

// Whether an address matches a request filter: "*" stands for any run of
// characters, "?" for exactly one, and a backslash takes the next character
// as it stands.
bool url_matches_pattern(std::string_view pattern, std::string_view url);

}  // namespace elvast::shell
