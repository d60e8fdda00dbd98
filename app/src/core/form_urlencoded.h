#pragma once
// application/x-www-form-urlencoded: the name-value pairs of a URL query or
// a form body, read and written as browsers do.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace elvast {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&", then at the first "="; "+" reads as a space and "%XX" as its
// byte. Empty pieces are dropped; bytes that are not UTF-8 become U+FFFD.
FormPairs parse_form_urlencoded(std::string_view input);

// The inverse: ASCII letters, digits and * - . _ stay, a space becomes "+",
// every other byte "%XX".
std::string serialize_form_urlencoded(const FormPairs& pairs);

// The first value of a name in a query or form body, if the name is there.
std::optional<std::string> form_value(std::string_view input, std::string_view name);
// Every value of a name in a query or form body, in order.
std::vector<std::string> form_values(std::string_view input, std::string_view name);

}  // namespace elvast
