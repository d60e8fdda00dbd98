#pragma once
// The keys the fake makes at start: a throwaway TLS certificate for
// 127.0.0.1 and the RSA key that signs its id_tokens.
#include <string>

#include <openssl/ssl.h>

#include "chat/chatgpt/test_rs256_signer.h"
#include "core/json.h"
#include "hosted/test_tls_server.h"

namespace fake_chatgpt {

class Keys {
 public:
  Keys() : tls_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate(tls_, certificate_.certificate);
    SSL_CTX_use_PrivateKey(tls_, certificate_.key);
  }
  ~Keys() { SSL_CTX_free(tls_); }
  Keys(const Keys&) = delete;
  Keys& operator=(const Keys&) = delete;

  SSL_CTX* tls_context() const { return tls_; }
  std::string certificate_pem() const { return certificate_.pem(); }
  // The JSON Web Key Set that publishes the signing key.
  elvast::Json key_set() const { return signer_.key_set(); }
  // A compact RS256 JWS of the claims.
  std::string sign_jwt(const elvast::Json& claims) const { return signer_.sign(claims); }

 private:
  elvast::testing::TestCertificate certificate_;
  elvast::chatgpt::testing::Rs256Signer signer_{"fake-key-1"};
  SSL_CTX* tls_;
};

}  // namespace fake_chatgpt
