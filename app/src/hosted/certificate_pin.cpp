/*
 * Parses a PEM certificate with OpenSSL, encodes its public key as DER and returns the base64 of
 * that encoding's SHA-256, or nothing when parsing or encoding fails.
 */
#include "hosted/certificate_pin.h"

#include <memory>

#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "core/base64.h"

namespace elvast {

std::optional<std::string> certificate_spki_pin(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                         X509_free);
  if (!certificate) return std::nullopt;
  unsigned char* der = nullptr;
  // Because der is null on entry, OpenSSL allocates the buffer, which has to be released with
  // OPENSSL_free after hashing.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &der);
  if (length <= 0) return std::nullopt;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace elvast
