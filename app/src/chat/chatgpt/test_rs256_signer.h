/*
 * Generates a fresh 2048-bit RSA key per signer, signs claims with it and exposes the public half
 * as a key set. A verifier given key_set() can check what sign() returns, matching the two through
 * the shared key id. Keys differ between signers, so a second signer with the same id yields
 * signatures that the first one's key set does not verify.
 */
#pragma once
// For tests and the fake services only: an RSA key that signs RS256 JWTs and
// the JSON Web Key Set that publishes it.
#include <string>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "core/base64.h"
#include "core/json.h"

namespace elvast::chatgpt::testing {

class Rs256Signer {
 public:
  explicit Rs256Signer(std::string kid = "k1") : kid_(std::move(kid)), key_(EVP_RSA_gen(2048)) {}
  ~Rs256Signer() { EVP_PKEY_free(key_); }
  // The destructor frees key_, so a copied pointer would be freed twice.
  Rs256Signer(const Rs256Signer&) = delete;
  Rs256Signer& operator=(const Rs256Signer&) = delete;

  const std::string& kid() const { return kid_; }

  Json key_set() const {
    return Json{{"keys", Json::array({Json{{"kty", "RSA"},
                                           {"kid", kid_},
                                           {"use", "sig"},
                                           {"alg", "RS256"},
                                           {"n", number(OSSL_PKEY_PARAM_RSA_N)},
                                           {"e", number(OSSL_PKEY_PARAM_RSA_E)}}})}};
  }

  // A compact JWS of the claims under the header (by default RS256 and this key's id).
  std::string sign(const Json& claims, const Json* header = nullptr) const {
    // A caller's header replaces this one entirely but does not change the signing, which stays
    // RSA with SHA-256. A test can thus produce a token whose header disagrees with its signature.
    const Json standard{{"alg", "RS256"}, {"kid", kid_}, {"typ", "JWT"}};
    const std::string input = base64url_encode((header ? *header : standard).dump()) + "." + base64url_encode(claims.dump());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_);
    std::size_t length = 0;
    // With a null buffer the call only reports the largest signature size, 256 bytes for a
    // 2048-bit key. The second call signs and sets the length really written.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return input + "." + base64url_encode(signature);
  }

 private:
  // Gives a key parameter as base64url of its big-endian bytes without leading zeros, the form a
  // JSON Web Key uses: 65537 is the bytes 01 00 01, so "AQAB". OpenSSL allocates the BIGNUM
  // because the pointer starts out null, so it is freed here.
  std::string number(const char* name) const {
    BIGNUM* value = nullptr;
    EVP_PKEY_get_bn_param(key_, name, &value);
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(value)), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(value);
    return base64url_encode(bytes);
  }

  std::string kid_;
  EVP_PKEY* key_;
};

}  // namespace elvast::chatgpt::testing
