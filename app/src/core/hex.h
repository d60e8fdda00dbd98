#pragma once
#include <string>
#include <string_view>

namespace elvast {

// The bytes as lowercase hex, two digits per byte, the high digit first.
std::string hex_text(std::string_view bytes);

}  // namespace elvast
