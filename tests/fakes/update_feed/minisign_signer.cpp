/*
 * Makes a fresh Ed25519 key pair and writes its public key and signatures in minisign's text form,
 * each whole text then wrapped in base64 once more. The key and its random id are made once in the
 * constructor, so the public key and the signatures of one signer carry the same id.
 */
#include "minisign_signer.h"

#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/base64.h"

namespace elvast::fakes {

struct MinisignSigner::Key {
  EVP_PKEY* pkey = nullptr;
  std::string key_id;
  // EVP_PKEY_free accepts null, so this also works when key generation failed.
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::string ed25519_sign(EVP_PKEY* key, std::string_view message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  unsigned char signature[64];
  std::size_t size = sizeof signature;
  const bool signed_ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                         EVP_DigestSign(context, signature, &size,
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(context);
  if (!signed_ok) throw std::runtime_error("Ed25519 signing failed");
  return std::string(reinterpret_cast<const char*>(signature), size);
}

// The prehashed form signs this 64-byte digest in place of the data.
std::string blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// The bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
std::string hex_id(std::string_view key_id) {
  std::string text;
  // Key ids are written most significant byte first.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", static_cast<unsigned char>(*it));
  return text;
}

}  // namespace

MinisignSigner::MinisignSigner() : key_(std::make_unique<Key>()) {
  key_->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  key_->key_id.resize(8);
  RAND_bytes(reinterpret_cast<unsigned char*>(key_->key_id.data()), 8);
  if (!key_->pkey) throw std::runtime_error("Ed25519 key generation failed");
}

// Defaulted here, where Key is a complete type, as unique_ptr needs that to delete it.
MinisignSigner::~MinisignSigner() = default;

std::string MinisignSigner::public_key_base64() const {
  unsigned char raw[32];
  std::size_t size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key_->pkey, raw, &size);
  // The encoded line holds 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key.
  const std::string line = base64_encode("Ed" + key_->key_id + std::string(reinterpret_cast<const char*>(raw), size));
  return base64_encode(fmt::format("untrusted comment: minisign public key {}\n{}\n", hex_id(key_->key_id), line));
}

std::string MinisignSigner::sign_base64(std::string_view data, std::string_view trusted_comment, bool prehashed) const {
  const std::string signature = ed25519_sign(key_->pkey, prehashed ? blake2b512(data) : std::string(data));
  // The second signature covers the first one and the trusted comment, so neither can be changed
  // alone without failing verification.
  const std::string global = ed25519_sign(key_->pkey, signature + std::string(trusted_comment));
  const std::string file =
      fmt::format("untrusted comment: signature from the update feed's test key\n{}\ntrusted comment: {}\n{}\n",
                  base64_encode((prehashed ? "ED" : "Ed") + key_->key_id + signature), trusted_comment,
                  base64_encode(global));
  return base64_encode(file);
}

std::string release_trusted_comment(std::string_view file_name, std::string_view version) {
  return fmt::format("timestamp:1700000000\tfile:{}\tversion:{}", file_name, version);
}

}  // namespace elvast::fakes
