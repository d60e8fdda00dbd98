#pragma once
// Connecting a ChatGPT account: an OAuth authorization-code sign-in with
// PKCE and a nonce, answered through a one-shot listener on 127.0.0.1. A
// thread "chatgpt-signin" per attempt serves exactly one callback request,
// has the code exchanged and the id_token verified, saves the account and
// answers the browser with a small page. Cancellation, replacement and
// expiry reach that thread only through the stored pending id and the
// attempt's expiry, which it re-reads before each accept and receive and
// every 250 ms during the exchange.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "chat/chatgpt/signin_attempt.h"
#include "core/api_error.h"
#include "core/json.h"
#include "platform/system_browser.h"

namespace elvast::chatgpt {

inline constexpr std::uint64_t kSigninLifetime = 600;
inline constexpr std::size_t kMostAccounts = 64;

// Starts an attempt (for a saved account when `account_id` is given) and
// answers the provider status with `authorizationUrl`. An attempt already
// pending is replaced; its thread ends at its next check.
std::expected<Json, ApiError> start_chatgpt_signin(const ChatgptSessions& sessions,
                                                   const std::optional<std::string>& account_id);
// Abandons whatever attempt is pending and answers the provider status.
std::expected<Json, ApiError> cancel_chatgpt_signin(const ChatgptSessions& sessions);

// Ends the attempt with that pending id ("failed" with the sentence, or
// "complete"); an attempt that is no longer the pending one changes nothing.
std::expected<void, ApiError> finish_chatgpt_signin(const ChatgptSessions& sessions, std::string_view pending_id,
                                                    const std::optional<std::string>& error);
// True while the attempt has not lapsed and is the stored pending one.
std::expected<bool, ApiError> signin_still_pending(const ChatgptSessions& sessions, const SigninAttempt& attempt);

// True only for the current pending attempt's authorization address, before
// it lapses: the one address the in-app browser hands to the system browser.
bool is_pending_signin_url(const ChatgptSessions& sessions, std::string_view address);
// Opens the address in the system browser when it is the pending sign-in's
// authorization address; false when it is not (the caller treats it as any
// other address).
bool open_pending_signin(const ChatgptSessions& sessions, std::string_view address, const BrowserOpener& opener);

// The callback's client_id when the account service named a registered
// client: none when absent, empty or the fixed identifier of new sign-ins.
std::optional<std::string> usable_client_id(const std::optional<std::string>& value, const ChatgptServices& services);

}  // namespace elvast::chatgpt
