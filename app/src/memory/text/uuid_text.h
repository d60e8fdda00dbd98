#pragma once
#include <string_view>

namespace elvast::memory {

// True for exactly 36 characters with hyphens at 8, 13, 18 and 23 and a digit
// or a lowercase a-f everywhere else (capital letters are refused).
bool is_uuid_text(std::string_view text);

}  // namespace elvast::memory
