#pragma once
// Which requests of a page the program answers in place of the network, as
// the desktop web view carries them out. The engine lets a web-process
// extension change a request's address but not answer it, so a request the
// program answers is sent to a scheme of the program's own (the original
// address after a prefix), which the program's side answers; every other
// request goes out untouched. Used by both sides: the extension in the web
// process and the shell in the program, so it depends on nothing else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::webkit {

// The schemes an answered request is sent to: the prefix before the original
// address, whose own scheme is http or https.
inline constexpr std::string_view kBundledSchemePrefix = "elvast-bundled-";
inline constexpr const char* kBundledSchemes[] = {"elvast-bundled-http", "elvast-bundled-https"};

// The address to send the request for `url` to when one of `patterns` (the
// request filters of the window shell) matches it, its fragment left out as
// no request carries one; none otherwise.
// Only http and https requests are ever sent elsewhere.
std::optional<std::string> bundled_address(const std::vector<std::string>& patterns, std::string_view url);

// The original address of a request sent to one of the bundled schemes, or
// none for any other address.
std::optional<std::string> original_address(std::string_view bundled);

// The message by which the program sends its context's web processes the
// patterns and the pages that asked for them, as a "(asat)" value (the
// patterns, the pages' ids); the same value starts each new process. Sent to
// one page, its extension answers once they are in place.
inline constexpr const char* kInterceptMessage = "elvast-intercept-requests";
inline constexpr const char* kInterceptFormat = "(asat)";

// The message by which the program sends every web process the headers its
// requests add by origin (`shell::OriginHeader`), as an "a(sss)" value
// (origin, name, value).
inline constexpr const char* kOriginHeadersMessage = "elvast-origin-headers";
inline constexpr const char* kOriginHeadersFormat = "a(sss)";

// What a new web process starts with: its context's interception and the
// origin headers, as "((asat)a(sss))".
inline constexpr const char* kStartFormat = "((asat)a(sss))";

}  // namespace elvast::webkit
