#include "chat/chatgpt/id_token.h"

#include <memory>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/base64.h"
#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::chatgpt {
namespace {

constexpr std::uint64_t kLeewaySeconds = 5;
constexpr std::size_t kSubjectLimit = 1024;
constexpr int kSmallestKeyBits = 2048;
constexpr std::size_t kLabelClaimLimit = 160;

ApiError identity_failure() { return chatgpt_error("identity"); }

template <class T>
std::expected<T, ApiError> checked(std::optional<T> value) {
  if (!value) return std::unexpected(identity_failure());
  return std::move(*value);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct BnDeleter {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::optional<Json> decoded_json(std::string_view part) {
  auto bytes = base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto value = read_json(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

std::optional<Bn> big_number(const Json& key, std::string_view member) {
  auto it = key.find(member);
  if (it == key.end() || !it->is_string()) return std::nullopt;
  auto bytes = base64url_decode(it->get_ref<const std::string&>());
  if (!bytes || bytes->empty()) return std::nullopt;
  return Bn(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()), static_cast<int>(bytes->size()), nullptr));
}

// The RSA public key of a JSON Web Key, when it is one that RS256 can use.
std::optional<Pkey> rsa_public_key(const Json& key) {
  if (!key.is_object() || key.value("kty", Json()) != "RSA") return std::nullopt;
  if (key.contains("alg") && key["alg"] != "RS256") return std::nullopt;
  auto n = big_number(key, "n");
  auto e = big_number(key, "e");
  if (!n || !e || !*n || !*e) return std::nullopt;
  OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n->get());
  OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e->get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* made = nullptr;
  const bool ok = params && context && EVP_PKEY_fromdata_init(context) == 1 &&
                  EVP_PKEY_fromdata(context, &made, EVP_PKEY_PUBLIC_KEY, params) == 1;
  EVP_PKEY_CTX_free(context);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(builder);
  Pkey pkey(made);
  if (!ok || EVP_PKEY_get_bits(pkey.get()) < kSmallestKeyBits) return std::nullopt;
  return pkey;
}

std::optional<Pkey> key_named(const Json& key_set, std::string_view kid) {
  if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array()) return std::nullopt;
  for (const Json& key : key_set["keys"]) {
    if (key.is_object() && key.value("kid", Json()) == kid) return rsa_public_key(key);
  }
  return std::nullopt;
}

bool signature_verifies(EVP_PKEY* key, std::string_view signed_text, std::string_view signature) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context && EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                   reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size()) == 1;
  EVP_MD_CTX_free(context);
  return ok;
}

std::expected<Identity, JsonError> read_identity(const JsonFields& fields) {
  Identity identity;
  identity.iss = TRY(fields.required<std::string>("iss"));
  identity.sub = TRY(fields.required<std::string>("sub"));
  identity.aud = TRY(fields.required<Json>("aud"));
  identity.exp = TRY(fields.required<std::uint64_t>("exp"));
  identity.iat = TRY(fields.required<std::uint64_t>("iat"));
  identity.nonce = TRY(fields.optional<std::string>("nonce"));
  identity.azp = TRY(fields.optional<std::string>("azp"));
  identity.email = TRY(fields.optional<std::string>("email"));
  identity.name = TRY(fields.optional<std::string>("name"));
  return identity;
}

bool audience_holds(const Json& aud, std::string_view client_id) {
  if (aud.is_string()) return aud == client_id;
  if (!aud.is_array()) return false;
  for (const Json& entry : aud) {
    if (entry.is_string() && entry == client_id) return true;
  }
  return false;
}

// The registered claims: issuer, audience, expiry and not-before.
bool claims_in_force(const Json& claims, const Identity& identity, const IdTokenCheck& check) {
  if (identity.iss != check.issuer || !audience_holds(identity.aud, check.client_id)) return false;
  if (identity.exp + kLeewaySeconds < check.now) return false;
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    if (!nbf->is_number_unsigned() && !nbf->is_number_integer()) return false;
    if (nbf->is_number_unsigned() && nbf->get<std::uint64_t>() > check.now + kLeewaySeconds) return false;
  }
  return true;
}

std::optional<std::string> label_claim(const std::optional<std::string>& claim) {
  if (!claim) return std::nullopt;
  std::string trimmed = trim_unicode(*claim);
  if (trimmed.empty() || trimmed.size() > kLabelClaimLimit || has_control_character(trimmed)) return std::nullopt;
  return trimmed;
}

}  // namespace

std::expected<Identity, ApiError> verify_id_token(std::string_view token, const Json& key_set,
                                                  const IdTokenCheck& check) {
  if (token.size() > kIdTokenLimit) return std::unexpected(identity_failure());
  const auto first_dot = token.find('.');
  const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
    return std::unexpected(identity_failure());
  }
  const Json header = TRY(checked(decoded_json(token.substr(0, first_dot))));
  if (header.value("alg", Json()) != "RS256" || !header.contains("kid") || !header["kid"].is_string()) {
    return std::unexpected(identity_failure());
  }
  const Pkey key = TRY(checked(key_named(key_set, header["kid"].get<std::string>())));
  const auto signature = TRY(checked(base64url_decode(token.substr(second_dot + 1))));
  if (!signature_verifies(key.get(), token.substr(0, second_dot), signature)) return std::unexpected(identity_failure());

  const Json claims = TRY(checked(decoded_json(token.substr(first_dot + 1, second_dot - first_dot - 1))));
  auto fields = JsonFields::of(claims);
  if (!fields) return std::unexpected(identity_failure());
  auto read = read_identity(*fields);
  if (!read) return std::unexpected(identity_failure());
  Identity identity = std::move(*read);
  if (!claims_in_force(claims, identity, check)) return std::unexpected(identity_failure());
  if (identity.sub.empty() || identity.sub.size() > kSubjectLimit) return std::unexpected(identity_failure());
  if (identity.iat > check.now + kLeewaySeconds) return std::unexpected(identity_failure());
  if (check.nonce && identity.nonce != *check.nonce) return std::unexpected(identity_failure());
  if (identity.azp && *identity.azp != check.client_id) return std::unexpected(identity_failure());
  if (identity.aud.is_array() && identity.aud.size() >= 2 && !identity.azp) return std::unexpected(identity_failure());
  return identity;
}

std::string chatgpt_account_id(const Identity& identity, std::string_view client_id) {
  // Compact JSON of three strings cannot fail: the claims came out of JSON
  // text, so they are valid UTF-8.
  const Json triple = Json::array({identity.iss, identity.sub, std::string(client_id)});
  return sha256_hex(write_json(triple).value_or(""));
}

std::string chatgpt_account_label(const Identity& identity, std::string_view account_id) {
  const std::string_view short_id = account_id.substr(0, 8);
  auto claim = label_claim(identity.email);
  if (!claim) claim = label_claim(identity.name);
  if (!claim) return "ChatGPT account " + std::string(short_id);
  return *claim + " \u00b7 " + std::string(short_id);
}

std::expected<void, ApiError> check_account_identity(const Account& account, const Identity& identity,
                                                     std::string_view client_id) {
  if (account.issuer != identity.iss || account.subject != identity.sub || account.client != client_id) {
    return std::unexpected(identity_failure());
  }
  return {};
}

}  // namespace elvast::chatgpt
