#pragma once
// ASCII letter case, for names that systems compare without regard to ASCII
// case only (program names, environment variables, URL schemes); every other
// byte, UTF-8 included, stays as it is.
#include <string>
#include <string_view>

namespace elvast {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace elvast
