#pragma once
// Random version-4 UUIDs in their two lowercase text forms.
#include <array>
#include <cstdint>
#include <string>

namespace elvast {

using Uuid = std::array<std::uint8_t, 16>;

// 16 bytes from the system's cryptographic source with the version and
// variant bits set. A failing random source is unrecoverable: it aborts.
Uuid new_uuid();
std::string uuid_string(const Uuid& uuid);         // xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx
std::string uuid_simple_string(const Uuid& uuid);  // 32 hex digits
std::string new_uuid_string();
std::string new_uuid_simple();

}  // namespace elvast
