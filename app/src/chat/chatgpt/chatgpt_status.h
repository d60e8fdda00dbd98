#pragma once
// The ChatGPT connection as the rest of the system sees it: the provider
// status the Chat application shows and other parts test (`signedIn`),
// choosing among saved accounts, signing one out, and listing its models.
#include <expected>
#include <optional>
#include <string>

#include "chat/chatgpt/chatgpt_sessions.h"
#include "core/api_error.h"
#include "core/json.h"

namespace elvast::chatgpt {

inline constexpr std::string_view kRevocationNotice =
    "Signed out locally. Remote revocation was not confirmed; you can disconnect Elvast in ChatGPT Settings.";

// The status object of the state as it stands (read without the lock): id,
// name, selectable, found, signedIn, runs, accounts, activeAccount,
// signinState ("expired" for a pending attempt past its time) and error.
std::expected<Json, ApiError> chatgpt_provider_status(const ChatgptSessions& sessions);
Json provider_status_of(const State& state, std::uint64_t now);

// Makes a saved, signed-in account the active one: 404 "account" for an
// unknown id, 401 for one that is signed out or being signed out.
std::expected<Json, ApiError> select_chatgpt_account(const ChatgptSessions& sessions, const std::string& account_id);

// Signs an account out (the given one, else the active one, possibly none)
// in two locked steps around the revocation of its refresh token, and
// abandons any pending sign-in. Answers the status with `remoteRevocation`
// "confirmed" or "unknown" (then with `notice`).
std::expected<Json, ApiError> sign_out_chatgpt(const ChatgptSessions& sessions,
                                               const std::optional<std::string>& account_id);

// The active account's models (fetch_chatgpt_models), on the calling thread.
std::expected<Json, ApiError> list_chatgpt_models(const ChatgptSessions& sessions);

}  // namespace elvast::chatgpt
