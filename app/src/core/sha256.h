#pragma once
#include <string>
#include <string_view>

namespace elvast {

// The SHA-256 digest of the bytes: its 32 raw bytes, or 64 lowercase hex digits.
std::string sha256_digest(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace elvast
