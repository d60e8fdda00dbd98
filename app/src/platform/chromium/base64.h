#pragma once
// Base64 (standard alphabet, padded), as the DevTools protocol carries bytes.
#include <optional>
#include <string>
#include <string_view>

namespace elvast::chromium {

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace elvast::chromium
