#pragma once
// A signed pack manifest as the content server publishes it and the pack
// store keeps it: the manifest's bytes in base64, the id of the signing key
// and the Ed25519 signature over those bytes.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "games/pack/rejection.h"
#include "games/pack/trusted_key.h"

namespace elvast {

struct Envelope {
  std::string manifest;   // base64 of the manifest's JSON bytes
  std::string key;        // the id of the signing key
  std::string signature;  // base64 of the 64-byte signature

  bool operator==(const Envelope&) const = default;
};

// Strict: exactly the three string members, none twice, nothing but white
// space after the object.
std::expected<Envelope, JsonError> read_envelope(std::string_view text);

// Compact JSON, members in the order manifest, key, signature, each value
// exactly as received, so a stored envelope verifies again.
std::string envelope_text(const Envelope& envelope);

// The manifest bytes once the first trusted key with the envelope's id has
// verified them strictly; otherwise a `signature` rejection. The key is
// looked up before anything is decoded.
std::expected<std::string, Rejection> verify_envelope(std::span<const TrustedKey> keys, const Envelope& envelope);

}  // namespace elvast
