#include "games/pack/ed25519.h"

#include <algorithm>

#include <sodium.h>

namespace elvast {
namespace {

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

constexpr Ed25519Key kIdentity{1};

}  // namespace

bool is_ed25519_point(const Ed25519Key& encoded) {
  if (!sodium_ready()) return false;
  // A key of small order, or with a part of small order, is still a point of
  // the curve (the verification refuses it), so the library's test for a
  // point of the prime-order group is too strict here. Adding the identity
  // decodes the point and writes it again canonically: bytes that are no
  // point fail, and an encoding other than the canonical one (y not below the
  // prime, or a sign bit on x = 0) comes back different.
  Ed25519Key again{};
  return crypto_core_ed25519_add(again.data(), encoded.data(), kIdentity.data()) == 0 && again == encoded;
}

bool verify_ed25519_strict(const Ed25519Key& key, std::string_view message, std::string_view signature) {
  if (signature.size() != crypto_sign_BYTES || !sodium_ready()) return false;
  // The library refuses a scalar not below the group order, a key or R of
  // small order, and a key or R not canonically encoded.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

}  // namespace elvast
