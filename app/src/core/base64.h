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

// Decodes only the canonical form: a length that is a multiple of four, the
// padding the length needs and no more, nothing outside the alphabet (no
// white space or line breaks) and the unused low bits of the last character
// zero, so every byte string has exactly one accepted text. For signed data,
// where two texts of one value must not both pass.
std::optional<std::string> base64_decode_canonical(std::string_view text);

}  // namespace elvast
