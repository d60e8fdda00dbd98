#pragma once
// Keeps the active account's access token usable and ends an account's grant
// at the account service.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/chatgpt_state.h"
#include "chat/chatgpt/wire/chatgpt_http.h"
#include "core/api_error.h"

namespace elvast::chatgpt {

// Tokens are refreshed once they have 60 seconds or less to live.
inline constexpr std::uint64_t kRefreshMargin = 60;
inline constexpr std::chrono::seconds kRevocationLimit{5};
inline constexpr std::chrono::milliseconds kRevocationPause{250};

// A copy of the active account with tokens good for more than 60 seconds.
// The first look takes no lock; a due refresh takes session.lock and holds
// it through the token post, the key set fetch and the write, so one
// refresh token is spent once across both processes. A refresh the service
// refuses (401) drops the account's tokens and renews its generation.
// `expected_id` is a turn's recorded account: another active account is 409
// "account_changed".
std::expected<Account, ApiError> ensure_fresh_chatgpt_account(const ChatgptSessions& sessions,
                                                              ChatgptHttpClient& client,
                                                              const std::optional<std::string>& expected_id);

// Asks the account service to revoke a refresh token: true only when the
// revocation endpoint answered 200. The discovery document must name this
// service and its revocation endpoint exactly, else nothing is posted. A
// 5xx or a missing answer is tried once more after 250 ms. An error when the
// client or the discovery document cannot be had.
std::expected<bool, ApiError> revoke_chatgpt_refresh_token(const ChatgptSessions& sessions,
                                                           std::string_view client_id, std::string_view refresh_token);

}  // namespace elvast::chatgpt
