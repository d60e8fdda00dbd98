/*
 * Turns the saved state into the provider status, and changes that state to select an account or
 * sign one out. Changes go through change_chatgpt_state, whose callback edits the State or returns
 * an error. Selection and sign-out then read the state again, so their answer shows what is saved
 * at that moment. A sign-out is a change, a revocation outside the lock and a second change, with
 * SignOut carrying what the later steps need.
 */
#include "chat/chatgpt/chatgpt_status.h"

#include "chat/chatgpt/chatgpt_requests.h"
#include "chat/chatgpt/chatgpt_tokens.h"
#include "chat/chatgpt/signin_attempt.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/try.h"

namespace elvast::chatgpt {

Json provider_status_of(const State& state, std::uint64_t now) {
  // Only the active account counts here: with other accounts signed in but none active, the
  // connection is neither selectable nor signed in.
  const bool signed_in = active_chatgpt_account(state).has_value();
  std::string signin_state = state.signin_state;
  Json error = state.error ? Json(*state.error) : Json();
  if (state.pending) {
    // Expiry is worked out at reading time and not written back. With expires 600 an attempt is
    // "pending" at 599 and "expired" at 600, whatever signin_state is saved; only expiry replaces
    // the saved error.
    signin_state = now < state.pending->expires ? "pending" : "expired";
    if (signin_state == "expired") error = chatgpt_error("expired").message;
  }
  return Json{{"id", "chatgpt"},
              {"name", "ChatGPT"},
              {"selectable", signed_in},
              {"found", true},
              {"signedIn", signed_in},
              {"runs", Json::array({"conversations"})},
              {"accounts", chatgpt_accounts_json(state)},
              {"activeAccount", state.active ? Json(*state.active) : Json()},
              {"signinState", signin_state},
              {"error", error}};
}

std::expected<Json, ApiError> chatgpt_provider_status(const ChatgptSessions& sessions) {
  const State state = TRY(read_chatgpt_state(sessions));
  return provider_status_of(state, sessions.now());
}

std::expected<Json, ApiError> select_chatgpt_account(const ChatgptSessions& sessions, const std::string& account_id) {
  TRY(change_chatgpt_state(sessions, [&](State& state) -> std::expected<void, ApiError> {
    const Account* account = find_account(state, account_id);
    if (!account) return std::unexpected(chatgpt_error("account"));
    // A disabled account may still hold tokens while its sign-out waits for the revocation, so
    // both conditions are tested.
    if (!account->tokens || account->disabled) return std::unexpected(chatgpt_error("signin_required"));
    state.active = account_id;
    return {};
  }));
  return chatgpt_provider_status(sessions);
}

namespace {

// What the first step of a sign-out leaves for the revocation.
struct SignOut {
  // The account asked for, else the active one; empty when there is neither.
  std::optional<std::string> target;
  std::string marker;
  // Set together with refresh_token, and only if the target had tokens. The revocation relies on
  // this when it reads client after testing refresh_token alone.
  std::optional<std::string> client;
  std::optional<std::string> refresh_token;
};

}  // namespace

std::expected<Json, ApiError> sign_out_chatgpt(const ChatgptSessions& sessions,
                                               const std::optional<std::string>& account_id) {
  // First step: the account is disabled under a new generation (the marker)
  // before its token leaves for the revocation, so that nothing can use it
  // meanwhile and the second step can tell whether it is still the same.
  const SignOut signing = TRY(change_chatgpt_state(sessions, [&](State& state) -> std::expected<SignOut, ApiError> {
    SignOut out{account_id ? account_id : state.active, random_token(), std::nullopt, std::nullopt};
    // An unknown id is refused before anything is edited, so a pending sign-in survives the
    // mistake.
    if (account_id && !find_account(state, *account_id)) return std::unexpected(chatgpt_error("account"));
    state.pending.reset();
    state.signin_state = "cancelled";
    state.error.reset();
    if (Account* account = out.target ? find_account(state, *out.target) : nullptr) {
      account->disabled = true;
      account->generation = out.marker;
      if (account->tokens) {
        out.client = account->client;
        out.refresh_token = account->tokens->refresh;
      }
    }
    return out;
  }));

  // With no refresh token there is nothing to revoke, and the sign-out counts as confirmed.
  bool confirmed = true;
  if (signing.refresh_token) {
    auto revoked = revoke_chatgpt_refresh_token(sessions, *signing.client, *signing.refresh_token);
    // An error and a plain false both mean unconfirmed, and neither stops the local sign-out
    // below.
    confirmed = revoked.has_value() && *revoked;
  }

  TRY(change_chatgpt_state(sessions, [&](State& state) -> std::expected<void, ApiError> {
    Account* account = signing.target ? find_account(state, *signing.target) : nullptr;
    // If the generation is no longer the marker, something else has renewed the account since the
    // first step, and its tokens are not this sign-out's to remove.
    if (account && account->generation == signing.marker) {
      account->tokens.reset();
      // Without tokens the account counts as signed out, so the flag is no longer needed to keep
      // it from use.
      account->disabled = false;
      // Another account selected during the revocation stays active.
      if (state.active == account->id) state.active.reset();
    }
    return {};
  }));
  Json status = TRY(chatgpt_provider_status(sessions));
  status["remoteRevocation"] = confirmed ? "confirmed" : "unknown";
  if (!confirmed) status["notice"] = kRevocationNotice;
  return status;
}

std::expected<Json, ApiError> list_chatgpt_models(const ChatgptSessions& sessions) {
  return fetch_chatgpt_models(sessions);
}

}  // namespace elvast::chatgpt
