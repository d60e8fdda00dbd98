/*
 * Checks the signature of a compact token and gives back its payload bytes, without looking at
 * what they say. verified_rs256_payload splits the token, reads the header only to learn the
 * algorithm and key id, has key_named pick a usable key from the set, and decodes the payload
 * last, once the signature holds. rsa_public_key is the gate for keys: it tests the JSON members
 * and numbers before it builds an OpenSSL key. Every failure, from bad base64url to an OpenSSL
 * error, ends as an empty result.
 */
#include "chat/chatgpt/rs256_jws.h"

#include <algorithm>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "core/base64.h"
#include "core/json_reader.h"

namespace elvast::chatgpt {
namespace {

// Measured on the finished key, so leading zero bytes in the published modulus do not help a short
// one.
constexpr int kSmallestKeyBits = 2048;
constexpr unsigned long kSmallestExponent = 65537;

// Hands the OpenSSL object to a unique_ptr, so every early return below frees it.
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct BnDeleter {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::optional<Json> decoded_object(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto value = read_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// Reads the bytes as an unsigned big-endian number, the form JSON Web Keys use. A present result
// never holds a null pointer, so callers need to test only the optional.
std::optional<Bn> big_number(const Json& key, std::string_view member) {
  auto it = key.find(member);
  if (it == key.end() || !it->is_string()) return std::nullopt;
  auto bytes = base64url_decode(it->get_ref<const std::string&>());
  if (!bytes || bytes->empty()) return std::nullopt;
  Bn number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()), nullptr));
  if (!number) return std::nullopt;
  return number;
}

// The key's "use" and "key_ops" allow verifying signatures with it.
bool published_for_verifying(const Json& key) {
  // A "use" of any other value or type rules the key out. Passing here is not enough: a "key_ops"
  // that is present must agree.
  if (auto use = key.find("use"); use != key.end() && *use != "sig") return false;
  auto operations = key.find("key_ops");
  if (operations == key.end()) return true;
  return operations->is_array() &&
         std::any_of(operations->begin(), operations->end(), [](const Json& operation) { return operation == "verify"; });
}

// A public exponent of 1 makes every value its own signature, and an even
// or small one marks a key no one generated for RSA signatures.
bool sound_exponent(const BIGNUM* e) {
  // The allocation is tested first in the chain below, so a failed one counts as an unsound
  // exponent.
  Bn smallest(BN_new());
  return smallest && BN_set_word(smallest.get(), kSmallestExponent) == 1 && BN_is_odd(e) &&
         BN_cmp(e, smallest.get()) >= 0;
}

// The RSA public key of a JSON Web Key, when RS256 signatures may be
// verified with it.
std::optional<Pkey> rsa_public_key(const Json& key) {
  // An absent member reads as JSON null, which equals no text, so a key without "kty" is refused
  // here.
  if (!key.is_object() || key.value("kty", Json()) != "RSA") return std::nullopt;
  if (key.contains("alg") && key["alg"] != "RS256") return std::nullopt;
  if (!published_for_verifying(key)) return std::nullopt;
  auto n = big_number(key, "n");
  auto e = big_number(key, "e");
  // The cheap tests on the numbers come before any OpenSSL key is made from them.
  if (!n || !e || !BN_is_odd(n->get()) || !sound_exponent(e->get())) return std::nullopt;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to the numbers until OSSL_PARAM_BLD_to_param converts them, so n
  // and e must outlive that call.
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n->get());
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e->get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* made = nullptr;
  const bool ok = params && context && EVP_PKEY_fromdata_init(context) == 1 &&
                  EVP_PKEY_fromdata(context, &made, EVP_PKEY_PUBLIC_KEY, params) == 1;
  // Freed on success and failure alike; the key that was made does not depend on them, and these
  // functions accept null.
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  // Ownership is taken before the verdict, so a key that turns out too short is freed on return.
  // The test of ok comes first because the pointer may be null.
  Pkey pkey(made);
  if (!ok || EVP_PKEY_get_bits(pkey.get()) < kSmallestKeyBits) return std::nullopt;
  return pkey;
}

// The first key of that id in the set that RS256 may use.
std::optional<Pkey> key_named(const Json& key_set, std::string_view kid) {
  if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array()) return std::nullopt;
  for (const Json& key : key_set["keys"]) {
    // Several keys may share an id. An unusable one, such as an encryption key, is passed over,
    // but the first usable one is final: if its signature check fails, later keys are not tried.
    if (!key.is_object() || key.value("kid", Json()) != kid) continue;
    if (auto usable = rsa_public_key(key)) return usable;
  }
  return std::nullopt;
}

// EVP_DigestVerify gives 1 for a match, 0 for a mismatch and may give a negative value for an
// error, hence the comparison with 1. No padding is set, so OpenSSL's default for RSA applies,
// PKCS #1 v1.5.
bool signature_verifies(EVP_PKEY* key, std::string_view signed_text, std::string_view signature) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
  EVP_MD_CTX_free(context);
  return ok;
}

}  // namespace

std::optional<std::string> verified_rs256_payload(std::string_view token, const Json& key_set) {
  const auto first_dot = token.find('.');
  // Without a first dot the search is skipped, because npos + 1 would wrap to 0 and start again at
  // the beginning.
  const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const auto header = decoded_object(token.substr(0, first_dot));
  // An extension the header marks critical changes what the signature
  // means; none is understood here, so any is refused.
  if (!header || header->value("alg", Json()) != "RS256" || header->contains("crit")) return std::nullopt;
  const auto kid = header->find("kid");
  // A token that names no key is refused; the keys of the set are never tried in turn.
  if (kid == header->end() || !kid->is_string()) return std::nullopt;
  const auto key = key_named(key_set, kid->get_ref<const std::string&>());
  const auto signature = base64url_decode(token.substr(second_dot + 1));
  // The signed text is the first two parts with their dot, exactly as received. Decoding and
  // encoding them again could change the bytes and break a good signature.
  if (!key || !signature || !signature_verifies(key->get(), token.substr(0, second_dot), *signature)) {
    return std::nullopt;
  }
  // For "a.b.c" the dots are at 1 and 3, so this takes 3 - 1 - 1 = 1 character from position 2,
  // the "b".
  return base64url_decode(token.substr(first_dot + 1, second_dot - first_dot - 1));
}

}  // namespace elvast::chatgpt
