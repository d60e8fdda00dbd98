/*
 * Hands out the active account with usable tokens, refreshing them when due, and revokes refresh
 * tokens at the service. ensure_fresh_chatgpt_account first looks without the lock; if a refresh
 * is due it takes the lock, reads the state again and lets refresh_locked post, verify and write
 * under it. The revocation works apart from this: it neither reads nor changes the saved state,
 * and leaves that to its caller.
 */
#include "chat/chatgpt/chatgpt_tokens.h"

#include "chat/chatgpt/id_token.h"
#include "chat/chatgpt/signin_attempt.h"
#include "chat/chatgpt/token_answer.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/json.h"
#include "core/try.h"

namespace elvast::chatgpt {
namespace {

// The comparison is strict: at time 1000, tokens expiring at 1060 are due and those expiring at
// 1061 are fresh. Adding the margin to now avoids the unsigned wrap that subtracting it from a
// small expiry would cause.
bool fresh(const Account& account, std::uint64_t now) {
  return account.tokens && account.tokens->expires > now + kRefreshMargin;
}

// A refused refresh: the account keeps its place but loses its tokens, and a
// new generation stops every request still running on the old ones.
std::expected<void, ApiError> drop_tokens(const ChatgptSessions& sessions, State& state, std::string_view id) {
  Account* account = find_account(state, id);
  // With no such account there is nothing to drop; the caller still reports the refusal itself.
  if (!account) return {};
  account->tokens.reset();
  account->generation = random_token();
  return write_chatgpt_state(sessions, state);
}

// Refreshes the snapshot's tokens while the caller holds the lock over `state`.
std::expected<Account, ApiError> refresh_locked(const ChatgptSessions& sessions, ChatgptHttpClient& client,
                                                State& state, const Account& account) {
  const ChatgptServices& services = sessions.services();
  auto answer = client.post_form(services.token_endpoint(), {{"grant_type", "refresh_token"},
                                                             {"client_id", account.client},
                                                             {"refresh_token", account.tokens->refresh},
                                                             {"resource", services.model_api_base()}});
  if (!answer) {
    // The status is that of the ApiError, not necessarily the HTTP one: the tests' 400 answer with
    // "invalid_grant" ends up here. Other failures leave the saved tokens for a later try. If the
    // write fails, its error is returned in place of the refusal.
    if (answer.error().status == 401) TRY(drop_tokens(sessions, state, account.id));
    return std::unexpected(std::move(answer).error());
  }
  // The current tokens are passed along so that members the answer leaves out, such as the refresh
  // token, keep their values.
  Tokens tokens = TRY(read_token_response(*answer, account.tokens, sessions.now()));
  // Without a new id_token, tokens.id_token is the old one, so neither the key set fetch nor the
  // check is needed.
  if (answer->is_object() && answer->contains("id_token")) {
    const Json key_set = TRY(client.fetch_key_set());
    const IdTokenCheck check{.issuer = services.accounts_origin, .client_id = account.client, .now = sessions.now()};
    const Identity identity = TRY(verify_id_token(tokens.id_token, key_set, check));
    // A valid id_token for someone else must not be stored under this account. Nothing has been
    // written yet, so the saved state stays as it was.
    if (identity.iss != account.issuer || identity.sub != account.subject) {
      return std::unexpected(chatgpt_error("identity"));
    }
  }
  Account* stored = find_account(state, account.id);
  if (!stored) return std::unexpected(chatgpt_error("account"));
  // Only the tokens change. The generation stays, so a refresh does not invalidate copies of the
  // account taken earlier.
  stored->tokens = std::move(tokens);
  TRY(write_chatgpt_state(sessions, state));
  return *stored;
}

// The revocation's answer body is not wanted: its status alone decides.
struct StatusOnly final : AnswerReceiver {
  // Stays 0 until a response head arrives, which the caller reads as no answer.
  std::uint16_t status = 0;
  Reception head(const HttpHead& head) override {
    status = head.status;
    return Reception::done();
  }
  Reception chunk(std::string_view) override { return Reception::done(); }
};

}  // namespace

std::expected<Account, ApiError> ensure_fresh_chatgpt_account(const ChatgptSessions& sessions,
                                                              ChatgptHttpClient& client,
                                                              const std::optional<std::string>& expected_id) {
  const State first = TRY(read_chatgpt_state(sessions));
  const Account snapshot = TRY(active_chatgpt_account(first));
  if (expected_id && *expected_id != snapshot.id) return std::unexpected(chatgpt_error("account_changed"));
  if (fresh(snapshot, sessions.now())) return snapshot;

  // Held until the function returns, so it also covers everything refresh_locked does.
  const LockFile lock = TRY(lock_chatgpt_sessions(sessions));
  // Another caller may have refreshed, switched or signed out the account while this one waited
  // for the lock, so the first look no longer counts.
  State state = TRY(read_chatgpt_state(sessions));
  const Account current = TRY(active_chatgpt_account(state));
  if (current.id != snapshot.id || current.generation != snapshot.generation) {
    return std::unexpected(chatgpt_error("cancelled"));
  }
  // The caller that waited finds the tokens just refreshed by the other and returns them without a
  // second post.
  if (fresh(current, sessions.now())) return current;
  return refresh_locked(sessions, client, state, current);
}

std::expected<bool, ApiError> revoke_chatgpt_refresh_token(const ChatgptSessions& sessions,
                                                           std::string_view client_id, std::string_view refresh_token) {
  const ChatgptServices& services = sessions.services();
  ChatgptHttpClient client = TRY(ChatgptHttpClient::create(services, kRevocationLimit, nullptr));
  const Json discovery = TRY(client.send_json(HttpRequest{.address = services.discovery_address()}));
  if (!discovery.is_object() || discovery.value("issuer", Json()) != services.accounts_origin ||
      discovery.value("revocation_endpoint", Json()) != services.revocation_endpoint()) {
    return false;
  }
  const HttpRequest post{
      .method = "POST",
      .address = services.revocation_endpoint(),
      .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
      .body = serialize_form_urlencoded(
          {{"token", std::string(refresh_token)}, {"token_type_hint", "refresh_token"}, {"client_id", std::string(client_id)}}),
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // A new receiver for each attempt, so a status from the first cannot pass for an answer to the
    // second.
    StatusOnly receiver;
    const Transfer transfer = client.exchange(post, receiver);
    const bool answered = transfer.outcome != Transfer::Outcome::no_answer && receiver.status != 0;
    if (answered && receiver.status == 200) return true;
    // Any other answer outside 500 to 599 is final: a 400 ends here after one post, while a 503 or
    // no answer goes on to the second attempt.
    if (answered && (receiver.status < 500 || receiver.status > 599)) return false;
    if (attempt == 1) sessions.clock().sleep_for(kRevocationPause);
  }
  return false;
}

}  // namespace elvast::chatgpt
