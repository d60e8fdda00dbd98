#pragma once
// Base64 in its two alphabets (RFC 4648): the standard one with padding
// (section 4) and the URL-safe one without padding (section 5: JWTs, PKCE,
// tokens).
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid base64.
std::optional<std::string> base64_decode(std::string_view text);

// "-" and "_" in place of "+" and "/", no "=" at the end.
std::string base64url_encode(std::string_view bytes);
// Nothing when the text holds a character outside the URL-safe alphabet, a
// "=" or a length no encoding gives (a remainder of one character).
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace elvast
