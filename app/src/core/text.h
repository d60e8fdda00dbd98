#pragma once
// Unicode-aware text helpers shared by every module (classes come from ICU).
#include <string>
#include <string_view>

namespace elvast {

// True when every byte sequence is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// Removes Unicode white space (White_Space property) at both ends. Invalid
// UTF-8 is left as it stands.
std::string trim_unicode(std::string_view text);

}  // namespace elvast
