#pragma once
// The keys this program trusts to sign packs (and the published Games
// extension), given as a comma-separated list of base64 Ed25519 public keys.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "games/pack/ed25519.h"

namespace elvast {

struct TrustedKey {
  std::string id;  // the first 16 hex digits of the SHA-256 of the key's bytes
  Ed25519Key key;
};

// The key id: the first 8 bytes of the SHA-256 of the 32 key bytes, as hex.
std::string pack_key_id(const Ed25519Key& key);

// Parses the list in order. Pieces are trimmed of white space and empty ones
// skipped; the first bad piece refuses the whole list with "a pack key is not
// base64", "a pack key is not 32 bytes" or "a pack key is not an Ed25519 key".
// A key of small order is accepted: no signature can verify against it.
std::expected<std::vector<TrustedKey>, std::string> parse_trusted_keys(std::string_view text);

}  // namespace elvast
