#pragma once
// The OpenID id_token of a ChatGPT sign-in or refresh, verified against the
// account service's published keys, and what a verified identity makes of a
// saved account (its id and label).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

#include "chat/chatgpt/chatgpt_state.h"
#include "core/api_error.h"

namespace elvast::chatgpt {

// The verified claims of an id_token.
struct Identity {
  std::string iss;
  std::string sub;
  Json aud;  // one text or a list of texts
  std::uint64_t exp = 0;
  std::uint64_t iat = 0;
  std::optional<std::string> nonce;
  std::optional<std::string> azp;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

inline constexpr std::size_t kIdTokenLimit = 65536;

struct IdTokenCheck {
  std::string_view issuer{};     // the account service's origin, exactly
  std::string_view client_id{};  // the audience
  std::optional<std::string_view> nonce{};  // a sign-in's nonce; a refresh has none
  std::uint64_t now = 0;       // Unix seconds
};

// Verifies an RS256 id_token with the key of the key set that its header
// names (verified_rs256_payload, which says which keys and headers count),
// then its claims: issuer, audience, expiry (5 s of leeway), nbf,
// a 1 to 1,024-byte subject, an iat at most 5 s ahead, the nonce, and azp
// (required with two or more audiences, equal to the client when given).
// Every failure is 403 "identity"; the cause is dropped.
std::expected<Identity, ApiError> verify_id_token(std::string_view token, const Json& key_set,
                                                  const IdTokenCheck& check);

// The account id: 64 hex digits of the SHA-256 of the compact JSON array
// [issuer, subject, client].
std::string chatgpt_account_id(const Identity& identity, std::string_view client_id);
// The e-mail, else the name (trimmed, 1 to 160 bytes, no control
// character), then " · " and the id's first 8 characters; without either,
// "ChatGPT account " and those 8 characters.
std::string chatgpt_account_label(const Identity& identity, std::string_view account_id);
// Nothing when the account has the identity's issuer and subject and the
// client; else 403 "identity". The account is not changed.
std::expected<void, ApiError> check_account_identity(const Account& account, const Identity& identity,
                                                     std::string_view client_id);

}  // namespace elvast::chatgpt
