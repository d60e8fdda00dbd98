#pragma once
// The browser side of a ChatGPT sign-in: the attempt's random values, the
// authorization address with PKCE, and the page the loopback listener
// answers the browser with.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chatgpt/chatgpt_state.h"
#include "chat/chatgpt/wire/chatgpt_services.h"
#include "core/api_error.h"

namespace elvast::chatgpt {

// One sign-in in progress, kept in memory by its listener thread; only its
// id, address and expiry are stored (as the pending record).
struct SigninAttempt {
  std::string id;        // equals the stored pending id while the attempt is current
  std::string state;     // OAuth state
  std::string nonce;     // the id_token must carry it
  std::string verifier;  // PKCE code verifier
  std::string redirect_uri;     // http://127.0.0.1:<port>/auth/callback
  std::optional<Account> hint;  // a copy of the saved account being signed in again
  std::uint64_t expires = 0;    // Unix seconds: start + 600
};

inline constexpr std::string_view kSigninScope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kAgentNameHint = "Elvast";

// 43 characters of unpadded base64url over two fresh random version-4 UUIDs.
std::string random_token();

// The S256 code challenge of a verifier: base64url of its SHA-256 digest.
std::string pkce_challenge(std::string_view verifier);

// The account service's authorize address with the query pairs in their
// fixed order; a re-sign-in uses the hinted account's client and sends no
// agent name hint. 400 "callback" when the service address is not a URL.
std::expected<std::string, ApiError> chatgpt_authorize_url(const SigninAttempt& attempt, std::string_view host,
                                                           const ChatgptServices& services);

// The whole HTTP/1.1 answer the callback listener sends the browser.
std::string signin_page(bool connected);

}  // namespace elvast::chatgpt
