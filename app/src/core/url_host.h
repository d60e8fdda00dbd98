#pragma once
// Host parsing and serialisation for URLs: domains through IDNA (UTS 46),
// IPv4 in the numeric forms browsers accept, IPv6, and opaque hosts of
// non-special schemes.
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

// The serialised host, or none when the text is not a valid host. `special`
// selects domain rules (http, https, file...) over opaque-host rules.
std::optional<std::string> parse_url_host(std::string_view input, bool special);

}  // namespace elvast
