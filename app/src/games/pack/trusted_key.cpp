/*
 * Parses the list of trusted pack keys in one pass, checking each piece's encoding, length and
 * curve point before its id is derived.
 */
#include "games/pack/trusted_key.h"

#include <algorithm>

#include "core/base64.h"
#include "core/sha256.h"
#include "core/text.h"

namespace elvast {

std::string pack_key_id(const Ed25519Key& key) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())).substr(0, 16);
}

std::expected<std::vector<TrustedKey>, std::string> parse_trusted_keys(std::string_view text) {
  std::vector<TrustedKey> keys;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further comma `find` gives `npos`, which is cut to the text's end; `start` then
    // passes the end and the loop stops.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = trim_unicode(text.substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) continue;
    auto bytes = base64_decode_canonical(piece);
    if (!bytes) return std::unexpected("a pack key is not base64");
    // Must come before the copy, which would otherwise overrun the fixed-size key.
    if (bytes->size() != 32) return std::unexpected("a pack key is not 32 bytes");
    Ed25519Key key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    if (!is_ed25519_point(key)) return std::unexpected("a pack key is not an Ed25519 key");
    keys.push_back(TrustedKey{pack_key_id(key), key});
  }
  return keys;
}

}  // namespace elvast
