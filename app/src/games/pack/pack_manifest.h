#pragma once
// The pack manifest inside a signed envelope: which game, version and engine
// a pack is for, and the size and SHA-256 of its one pack file; and the
// target a running player accepts.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/json_reader.h"
#include "games/pack/envelope.h"
#include "games/pack/rejection.h"
#include "games/pack/trusted_key.h"

namespace elvast {

namespace pack {

struct Manifest {
  std::uint32_t format = 0;
  std::string game;
  std::uint64_t version = 0;
  std::string label;
  std::string engine;
  std::uint32_t contract = 0;
  std::string file;
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const Manifest&) const = default;
};

}  // namespace pack

// What the player accepts; the games library makes {room, 4.7, 1}.
struct PackTarget {
  std::string game;
  std::string engine;
  std::uint32_t contract = 0;
};

inline constexpr std::uint64_t kMaxPackBytes = 512ull << 20;
inline constexpr std::size_t kMaxLabelChars = 80;

// Strict: all nine members, nothing else, none twice, integers that fit
// their width; only white space after the object.
std::expected<pack::Manifest, JsonError> read_pack_manifest(std::string_view bytes);

// The signature check, then the reading of the signed bytes; an unreadable
// manifest is an `incompatible` rejection "manifest not understood (…)".
// The rules of `check_manifest` are not applied.
std::expected<pack::Manifest, Rejection> read_signed_manifest(std::span<const TrustedKey> keys, const Envelope& envelope);

// The manifest rules in order; the first that fails gives an `incompatible`
// rejection.
std::expected<void, Rejection> check_manifest(const pack::Manifest& manifest, const PackTarget& target);

// 4 to 64 bytes of ASCII letters, digits, '-', '.' and '_', not starting with
// '.', ending in ".pck".
bool is_pack_file_name(std::string_view name);

}  // namespace elvast
