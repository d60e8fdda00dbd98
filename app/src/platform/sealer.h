#pragma once
// Sealing of secrets at rest for the current user: AES-256-GCM under a random
// per-user key kept in its own file (mode 600) outside the sealed files.
// Sealed bytes carry a small header: "ELVS", a format version (1), the key's
// 8-byte identifier, a random 12-byte nonce; then the ciphertext and the
// 16-byte tag. The header is authenticated with the content, so any change to
// sealed bytes, and bytes sealed under another user's or computer's key, fail
// to open with a sentence saying which.
#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/user_folders.h"

namespace elvast {

struct SealError {
  enum class Kind {
    key,           // the key file cannot be made, read or trusted
    not_sealed,    // no sealed header
    newer_format,  // a format version this program does not know
    other_key,     // sealed under another key
    damaged,       // the authentication failed: changed or cut short
    crypto,        // the cryptographic library failed
  };
  Kind kind;
  std::string message;

  bool operator==(const SealError&) const = default;
};

class Sealer {
 public:
  // Opens the key file, creating it with a fresh random key on first use (two
  // processes doing that at once end up with the same key).
  static std::expected<Sealer, SealError> open(const std::filesystem::path& key_file);

  Sealer(const Sealer&) = default;
  Sealer& operator=(const Sealer&) = default;
  ~Sealer();

  std::expected<std::string, SealError> seal(std::string_view plain) const;
  std::expected<std::string, SealError> unseal(std::string_view sealed) const;

 private:
  using Key = std::array<unsigned char, 32>;
  explicit Sealer(const Key& key);

  Key key_{};
  std::array<unsigned char, 8> key_id_{};
};

// The current user's key file: "seal.key" in the application's config folder.
std::expected<std::filesystem::path, std::string> user_seal_key_file(
    std::string_view application_id, const EnvironmentLookup& environment = process_environment_variable);

// The sealer of the current user, under the key of `user_seal_key_file`; a
// failure is a sentence.
std::expected<Sealer, std::string> open_user_sealer(
    std::string_view application_id, const EnvironmentLookup& environment = process_environment_variable);

}  // namespace elvast
