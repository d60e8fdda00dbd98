/*
 * Turns the raw text of an id_token into an Identity its callers can act on, and ties that
 * identity to a saved account. verify_id_token runs in a fixed order: a size check, the signature
 * through verified_rs256_payload, the JSON, the typed claims, and last the rules that compare
 * claims with the caller's IdTokenCheck. Each step hands its result to the next, and the first
 * that fails ends the call with the one "identity" error. The account functions take an Identity
 * as given and do not verify it again. Nothing here keeps state or reads a clock; the time comes
 * in as check.now.
 */
#include "chat/chatgpt/id_token.h"

#include "chat/chatgpt/rs256_jws.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json_fields.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/text.h"
#include "core/try.h"

namespace elvast::chatgpt {
namespace {

// One tolerance for clocks that differ serves exp, nbf and iat; it always widens what is accepted.
constexpr std::uint64_t kLeewaySeconds = 5;
constexpr std::size_t kSubjectLimit = 1024;
constexpr std::size_t kLabelClaimLimit = 160;

ApiError identity_failure() { return chatgpt_error("identity"); }

// Bridges helpers that answer with an optional to TRY, which needs an expected to pass the failure
// on.
template <class T>
std::expected<T, ApiError> checked(std::optional<T> value) {
  if (!value) return std::unexpected(identity_failure());
  return std::move(*value);
}

// JSON that is not an object, such as a list or a bare string, counts as unreadable too.
std::optional<Json> decoded_claims(const std::string& payload) {
  auto value = read_json(payload);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The first claim that is missing or has the wrong type ends the reading, so even an e-mail given
// as a number refuses the token. The audience stays raw JSON because it may be one text or a list;
// audience_holds judges its shape.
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

// One exact match in a list is enough, and entries that are not text are passed over. Further
// audiences are verify_id_token's concern, through azp.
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
  // With now at 100, an exp of 95 still passes and 94 is refused.
  if (identity.exp + kLeewaySeconds < check.now) return false;
  // nbf is optional and not part of Identity, so it is looked up in the raw claims.
  if (auto nbf = claims.find("nbf"); nbf != claims.end()) {
    // A fraction or a text is refused rather than ignored. A negative integer passes without a
    // comparison, since it lies before any Unix time.
    if (!nbf->is_number_unsigned() && !nbf->is_number_integer()) return false;
    if (nbf->is_number_unsigned() && nbf->get<std::uint64_t>() > check.now + kLeewaySeconds) return false;
  }
  return true;
}

// The limit counts bytes after trimming. An unusable claim gives nothing instead of an error,
// which lets the label fall through to its next source.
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
  // No claim is looked at before the signature holds; everything below relies on this order.
  const auto payload = TRY(checked(verified_rs256_payload(token, key_set)));
  const Json claims = TRY(checked(decoded_claims(payload)));
  auto fields = JsonFields::of(claims);
  if (!fields) return std::unexpected(identity_failure());
  auto read = read_identity(*fields);
  if (!read) return std::unexpected(identity_failure());
  Identity identity = std::move(*read);
  if (!claims_in_force(claims, identity, check)) return std::unexpected(identity_failure());
  if (identity.sub.empty() || identity.sub.size() > kSubjectLimit) return std::unexpected(identity_failure());
  if (identity.iat > check.now + kLeewaySeconds) return std::unexpected(identity_failure());
  // A token without a nonce compares unequal to any expected one, so it is refused as well.
  if (check.nonce && identity.nonce != *check.nonce) return std::unexpected(identity_failure());
  // An azp that is present must name this client even when there is a single audience; the next
  // line makes it mandatory once the list has two entries.
  if (identity.azp && *identity.azp != check.client_id) return std::unexpected(identity_failure());
  if (identity.aud.is_array() && identity.aud.size() >= 2 && !identity.azp) return std::unexpected(identity_failure());
  return identity;
}

// The JSON quoting keeps the three parts apart, so moving characters from one part to the next
// changes the digest. Any change to the order, spacing or escaping would give every existing
// account a new id.
std::string chatgpt_account_id(const Identity& identity, std::string_view client_id) {
  // Compact JSON of three strings cannot fail: the claims came out of JSON
  // text, so they are valid UTF-8.
  const Json triple = Json::array({identity.iss, identity.sub, std::string(client_id)});
  return sha256_hex(write_json(triple).value_or(""));
}

std::string chatgpt_account_label(const Identity& identity, std::string_view account_id) {
  const std::string_view short_id = account_id.substr(0, 8);
  // An e-mail that is present but unusable counts as absent, so the name gets its turn.
  auto claim = label_claim(identity.email);
  if (!claim) claim = label_claim(identity.name);
  if (!claim) return "ChatGPT account " + std::string(short_id);
  return *claim + " \u00b7 " + std::string(short_id);
}

// The client is compared with the one stored in the account, not with the token's audience, which
// verify_id_token has already checked.
std::expected<void, ApiError> check_account_identity(const Account& account, const Identity& identity,
                                                     std::string_view client_id) {
  if (account.issuer != identity.iss || account.subject != identity.sub || account.client != client_id) {
    return std::unexpected(identity_failure());
  }
  return {};
}

}  // namespace elvast::chatgpt
