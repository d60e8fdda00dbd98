/*
 * Wraps OpenSSL's digest interface: the constructor starts a SHA-256, update feeds it and finish
 * closes it. The one-shot functions run the same stream, and any OpenSSL failure ends the process,
 * so callers have no error to handle.
 */
#include "core/sha256.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "core/hex.h"

namespace elvast {
namespace {

// Only an allocation failure inside OpenSSL gets here.
[[noreturn]] void digest_unavailable() {
  std::fputs("SHA-256 is not available\n", stderr);
  std::abort();
}

}  // namespace

// Owns the OpenSSL context and keeps its type out of the header.
struct Sha256Stream::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  if (!context_->digest || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) digest_unavailable();
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) digest_unavailable();
}

std::string Sha256Stream::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // OpenSSL sets size to the digest's real length, 32, within the larger buffer.
  if (EVP_DigestFinal_ex(context_->digest, digest, &size) != 1) digest_unavailable();
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string sha256_digest(std::string_view bytes) {
  Sha256Stream stream;
  stream.update(bytes);
  return stream.finish();
}

std::string sha256_hex(std::string_view bytes) { return hex_text(sha256_digest(bytes)); }

}  // namespace elvast
