#pragma once
// For tests and fakes only: a pack-signing key made at run time, signed
// envelopes and small Godot packs built from it.
#include <cstdint>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "core/base64.h"
#include "core/json.h"
#include "core/sha256.h"
#include "games/pack/envelope.h"
#include "games/pack/pack_manifest.h"
#include "games/pack/trusted_key.h"

namespace elvast::testing {

// The pack the tests sign and check: the room game's, for player 4.7.
inline const PackTarget kRoom{"room", "4.7", 1};

class TestSigner {
 public:
  TestSigner() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
  ~TestSigner() { EVP_PKEY_free(key_); }
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  Ed25519Key public_key() const {
    Ed25519Key bytes{};
    std::size_t size = bytes.size();
    EVP_PKEY_get_raw_public_key(key_, bytes.data(), &size);
    return bytes;
  }
  std::string public_key_base64() const {
    const auto key = public_key();
    return base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  }
  std::string key_id() const { return pack_key_id(public_key()); }

  std::string sign(std::string_view message) const {
    unsigned char signature[64];
    std::size_t size = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, signature, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<const char*>(signature), size);
  }

  Envelope envelope(std::string_view manifest_bytes) const {
    return Envelope{base64_encode(manifest_bytes), key_id(), base64_encode(sign(manifest_bytes))};
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// The manifest as the content server writes it, members in declared order.
inline std::string manifest_text(const pack::Manifest& m) {
  OrderedJson value;
  value["format"] = m.format;
  value["game"] = m.game;
  value["version"] = m.version;
  value["label"] = m.label;
  value["engine"] = m.engine;
  value["contract"] = m.contract;
  value["file"] = m.file;
  value["size"] = m.size;
  value["sha256"] = m.sha256;
  return value.dump();
}

// A Godot pack of `size` bytes (at least 20) with the given engine version.
inline std::string godot_pack(std::uint32_t major, std::uint32_t minor, std::size_t size = 64, char fill = 'x') {
  std::string bytes = "GDPC";
  for (std::uint32_t field : {3u, major, minor, 9u}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((field >> shift) & 0xff));
  }
  bytes.resize(std::max<std::size_t>(size, bytes.size()), fill);
  return bytes;
}

// A room pack for engine 4.7 carrying a line "elvast-fake:<script>" that
// tells the stand-in player how to behave.
inline std::string scripted_pack(std::string_view script, std::size_t size = 256) {
  std::string bytes = godot_pack(4, 7, 20);
  bytes += "\nelvast-fake:" + std::string(script) + "\n";
  bytes.resize(std::max(size, bytes.size()), 'x');
  return bytes;
}

// The manifest of a room pack for engine 4.7 with the pack's size and digest.
inline pack::Manifest room_manifest(std::uint64_t version, std::string_view pack_bytes, std::string file = "room.pck") {
  return pack::Manifest{1, "room", version, "Room " + std::to_string(version), "4.7", 1, std::move(file),
                        pack_bytes.size(), sha256_hex(pack_bytes)};
}

}  // namespace elvast::testing
