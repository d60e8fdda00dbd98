#pragma once
// Ed25519 as packs are checked with it, over libsodium: the strict
// verification of RFC 8032, which refuses what lenient verifiers let through
// (a scalar not below the group order, a key or signature point of small
// order, an encoding of a coordinate that is not below the field prime).
#include <array>
#include <cstdint>
#include <string_view>

namespace elvast {

using Ed25519Key = std::array<std::uint8_t, 32>;

// True when the 32 bytes are the canonical compressed form of a point of the
// curve, of whatever order.
bool is_ed25519_point(const Ed25519Key& encoded);

// Verifies a 64-byte signature over the message strictly (see above).
bool verify_ed25519_strict(const Ed25519Key& key, std::string_view message, std::string_view signature);

}  // namespace elvast
