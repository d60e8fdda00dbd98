#pragma once
// Minisign public keys and signatures, as the update feed carries them (each
// file's whole text, base64-encoded), verified with Ed25519.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace elvast {

struct MinisignPublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // the 32-byte Ed25519 public key
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 of the data
  std::string key_id;      // 8 bytes
  std::string signature;   // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes, over the signature and the trusted comment
};

// The key of a base64-encoded public-key file ("untrusted comment: ..." and
// the key line), or why it cannot be read.
std::expected<MinisignPublicKey, std::string> read_minisign_public_key(std::string_view file_base64);

// The signature of a base64-encoded signature file, or why it cannot be read.
std::expected<MinisignSignature, std::string> read_minisign_signature(std::string_view file_base64);

// Checks that the key made the signature of `data` and of its trusted
// comment; legacy signatures over the data itself are accepted.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                 std::string_view data);

// The value of the first tab-separated field of the trusted comment that
// begins with "version:", or none.
std::optional<std::string> signed_version(const MinisignSignature& signature);

}  // namespace elvast
