#pragma once
// Random version-4 UUIDs in their two lowercase text forms.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace elvast {

using Uuid = std::array<std::uint8_t, 16>;

// 16 bytes from the system's cryptographic source with the version and
// variant bits set. A failing random source is unrecoverable: it aborts.
Uuid new_uuid();
std::string uuid_string(const Uuid& uuid);         // xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx
std::string uuid_simple_string(const Uuid& uuid);  // 32 hex digits
std::string new_uuid_string();
std::string new_uuid_simple();

// True exactly for the lowercase hyphenated form: 36 bytes, "-" at 8, 13, 18
// and 23, and 0-9 or a-f everywhere else (no version check).
bool is_uuid_text(std::string_view text);

// 32 lowercase hex digits from the cryptographic random source; fresh on
// every call (temporary file names, new profile ids).
std::string random_hex_suffix();

}  // namespace elvast
