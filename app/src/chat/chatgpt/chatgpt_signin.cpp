/*
 * Signs an account in through the browser. Starting opens a loopback listener, stores a pending
 * attempt and passes both to a detached thread, which takes one callback, checks it, exchanges its
 * code, verifies the identity and saves the account. The attempt's id in the sessions file is what
 * ties this together: cancelling, expiry or a newer attempt makes it no longer current, and the
 * thread finds out at its next check. The lock is held for changes to the state and not during the
 * network calls.
 */
#include "chat/chatgpt/chatgpt_signin.h"

#include <map>

#include "chat/chatgpt/chatgpt_status.h"
#include "chat/chatgpt/id_token.h"
#include "chat/chatgpt/token_answer.h"
#include "chat/chatgpt/wire/call_watch.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "chat/chatgpt/wire/chatgpt_http.h"
#include "core/form_urlencoded.h"
#include "core/text.h"
#include "core/try.h"
#include "platform/loopback_listener.h"
#include "threads/named_thread.h"

namespace elvast::chatgpt {
namespace {

constexpr std::chrono::milliseconds kAcceptWait{100};
constexpr std::chrono::milliseconds kReceiveWait{250};
constexpr std::chrono::seconds kRequestHeadTime{2};
constexpr std::size_t kRequestHeadLimit = 16383;
constexpr std::size_t kTargetLimit = 16384;
constexpr std::size_t kClientIdLimit = 512;
constexpr std::chrono::milliseconds kPageSendWait{1000};
constexpr std::chrono::milliseconds kPendingInterval{250};
constexpr std::chrono::seconds kExchangeLimit{20};
constexpr std::string_view kCallbackPath = "/auth/callback";

ApiError callback_failure() { return chatgpt_error("callback"); }

// Turns "no longer pending" into an error that TRY can pass on. An attempt that has expired comes
// out as "cancelled" here as well.
std::expected<void, ApiError> still_current(const ChatgptSessions& sessions, const SigninAttempt& attempt) {
  if (!TRY(signin_still_pending(sessions, attempt))) return std::unexpected(chatgpt_error("cancelled"));
  return {};
}

// Waits for the one loopback connection that decides the attempt.
std::expected<LoopbackConnection, ApiError> await_connection(const ChatgptSessions& sessions,
                                                             const LoopbackListener& listener,
                                                             const SigninAttempt& attempt) {
  for (;;) {
    // Asked before still_current, which would report the same lapse as "cancelled".
    if (sessions.now() >= attempt.expires) return std::unexpected(chatgpt_error("expired"));
    TRY(still_current(sessions, attempt));
    auto accepted = listener.accept(kAcceptWait);
    if (!accepted) return std::unexpected(callback_failure());
    // Without a connection within 100 ms, or with one from elsewhere, the loop goes round and
    // checks the attempt again. The first loopback connection ends the wait, whatever it then
    // sends.
    if (*accepted && (*accepted)->peer_is_loopback()) return std::move(**accepted);
  }
}

// The request head, read in small pieces with the attempt re-checked before
// each: at most about 16 KiB, within 2 seconds of acceptance.
std::expected<std::string, ApiError> read_request_head(const ChatgptSessions& sessions,
                                                       const LoopbackConnection& connection,
                                                       const SigninAttempt& attempt) {
  // Keeps a silent browser from blocking the thread: receive comes back after 250 ms, so the
  // attempt and the time limit are looked at again.
  if (!connection.set_receive_timeout(kReceiveWait)) return std::unexpected(callback_failure());
  const Clock::Instant accepted = sessions.clock().now();
  std::string head;
  while (head.size() < 4 || head.find("\r\n\r\n") == std::string::npos) {
    TRY(still_current(sessions, attempt));
    // Checked before each piece of up to 1024 bytes, so a head that ends in its last piece can
    // reach 16383 + 1024 = 17407 bytes.
    if (head.size() > kRequestHeadLimit || sessions.clock().now() - accepted > kRequestHeadTime) {
      return std::unexpected(callback_failure());
    }
    char buffer[1024];
    auto received = connection.receive(buffer);
    if (!received) return std::unexpected(callback_failure());
    if (received->timed_out) continue;
    // No bytes without a timeout means that the browser closed the connection before the head was
    // complete.
    if (received->bytes == 0) return std::unexpected(callback_failure());
    head.append(buffer, received->bytes);
  }
  return head;
}

// The request target of "GET <target> HTTP/1.1".
std::expected<std::string, ApiError> request_target(const std::string& head) {
  if (!is_valid_utf8(head)) return std::unexpected(callback_failure());
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Runs of spaces and tabs count as one separator. "GET /auth/callback?code=a HTTP/1.1" gives
  // three words, and the second is the target. The words are views into head, so the result is
  // copied out.
  while (at < line.size()) {
    const auto start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t", start);
    words.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    at = end == std::string_view::npos ? line.size() : end;
  }
  if (words.size() != 3 || words[0] != "GET" || words[2] != "HTTP/1.1") return std::unexpected(callback_failure());
  return std::string(words[1]);
}

std::expected<std::map<std::string, std::string>, ApiError> callback_query(std::string_view target) {
  // The path has 14 characters, so a target needs at least 15, with a '?' right after the path.
  // The query then starts at position 15.
  if (target.size() <= kCallbackPath.size() || target.size() > kTargetLimit ||
      !target.starts_with(std::string(kCallbackPath) + "?") || target.find('#') != std::string_view::npos) {
    return std::unexpected(callback_failure());
  }
  std::map<std::string, std::string> query;
  for (auto& [name, value] : parse_form_urlencoded(target.substr(kCallbackPath.size() + 1))) {
    // A name given twice fails the callback: with "state=a&state=b" it would otherwise depend on
    // the parser which value counts.
    if (!query.emplace(std::move(name), std::move(value)).second) return std::unexpected(callback_failure());
  }
  if (query.empty()) return std::unexpected(callback_failure());
  return query;
}

// What a checked callback yields: the one-time code and the client id it has to be redeemed with.
// For a known account the client is the saved one, for a new account the one named in the
// callback.
struct CallbackGrant {
  std::string code;
  std::string client;
};

// Checks the callback against the attempt: state, error, code and client.
std::expected<CallbackGrant, ApiError> check_callback(const ChatgptSessions& sessions, const SigninAttempt& attempt,
                                                      std::string_view target) {
  if (sessions.now() >= attempt.expires) return std::unexpected(chatgpt_error("expired"));
  const auto query = TRY(callback_query(target));
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    auto it = query.find(name);
    return it == query.end() ? std::nullopt : std::optional(it->second);
  };
  // Compared first, so nothing else in a callback that belongs to another attempt is acted on. A
  // missing state is nullopt, which equals no string.
  if (value("state") != attempt.state) return std::unexpected(callback_failure());
  if (auto error = value("error")) {
    return std::unexpected(*error == "access_denied" ? chatgpt_error("access_denied") : callback_failure());
  }
  const auto code = value("code");
  if (!code || code->empty()) return std::unexpected(callback_failure());
  std::string client;
  if (attempt.hint) {
    // Signing in again, the callback may leave the client out, but if it names one it must be the
    // account's own. A new account has nothing to fall back on, so there a usable client is
    // required.
    if (auto named = value("client_id"); named && *named != attempt.hint->client) {
      return std::unexpected(chatgpt_error("identity"));
    }
    client = attempt.hint->client;
  } else {
    auto usable = usable_client_id(value("client_id"), sessions.services());
    if (!usable) return std::unexpected(callback_failure());
    client = std::move(*usable);
  }
  if (client.size() > kClientIdLimit || has_control_character(client)) return std::unexpected(callback_failure());
  return CallbackGrant{*code, std::move(client)};
}

// Saves the verified account under the lock, if the attempt is still the
// pending one and a re-signed account is still the one the hint copied.
std::expected<void, ApiError> save_signed_in_account(const ChatgptSessions& sessions, const SigninAttempt& attempt,
                                                     const Identity& identity, const std::string& client, Tokens tokens) {
  return change_chatgpt_state(sessions, [&](State& state) -> std::expected<void, ApiError> {
    // Asked again under the lock, because the attempt may have lapsed or been replaced since the
    // last check during the network calls. From here until the write no other holder can change
    // the state.
    if (sessions.now() >= attempt.expires || !state.pending || state.pending->id != attempt.id) {
      return std::unexpected(chatgpt_error("cancelled"));
    }
    const std::string id = chatgpt_account_id(identity, client);
    if (const Account* saved = find_account(state, id)) TRY(check_account_identity(*saved, identity, client));
    if (attempt.hint) {
      const Account* hinted = find_account(state, attempt.hint->id);
      if (!hinted) return std::unexpected(chatgpt_error("account"));
      // The hint is a copy from the start of the attempt. A different generation means that the
      // account was changed since, and saving would undo that change.
      if (hinted->generation != attempt.hint->generation) return std::unexpected(chatgpt_error("cancelled"));
    }
    Account account{id,     chatgpt_account_label(identity, id), identity.iss, identity.sub, client,
                    random_token(), false, std::move(tokens)};
    // An account already known is replaced whole at its place, so the order of the list stays and
    // nothing of the old entry is kept.
    if (Account* saved = find_account(state, id)) {
      *saved = std::move(account);
    } else {
      state.accounts.push_back(std::move(account));
    }
    // Account, active id and "complete" go out in a single write, so no reader can see a completed
    // sign-in without its account.
    state.active = id;
    state.pending.reset();
    state.signin_state = "complete";
    state.error.reset();
    return {};
  });
}

// The code exchange, verification and saving; the network calls run with
// the lock free, watched every 250 ms for the attempt still being pending.
std::expected<void, ApiError> exchange_code_while_pending(const ChatgptSessions& sessions, const SigninAttempt& attempt,
                                                          const CallbackGrant& grant) {
  CallWatch watch(sessions.clock());
  // Registered before the first call and kept to the end of the function, so it covers both the
  // exchange and the key fetch. Answering nullopt lets them go on.
  auto pending = watch.every(kPendingInterval, [&]() -> std::optional<ApiError> {
    auto current = still_current(sessions, attempt);
    if (!current) return std::move(current).error();
    return std::nullopt;
  });
  const ChatgptServices& services = sessions.services();
  ChatgptHttpClient client = TRY(ChatgptHttpClient::create(services, kExchangeLimit, &watch));
  // The verifier and the redirect address must be those of this attempt, since the service
  // compares them with what the authorize request announced.
  const Json answer = TRY(client.post_form(services.token_endpoint(), {{"grant_type", "authorization_code"},
                                                                       {"client_id", grant.client},
                                                                       {"code", grant.code},
                                                                       {"code_verifier", attempt.verifier},
                                                                       {"redirect_uri", attempt.redirect_uri},
                                                                       {"resource", services.model_api_base()}}));
  Tokens tokens = TRY(read_token_response(answer, std::nullopt, sessions.now()));
  const Json key_set = TRY(client.fetch_key_set());
  // The nonce ties the ID token to this attempt. The tokens stay in memory until this check has
  // passed.
  const IdTokenCheck check{services.accounts_origin, grant.client, attempt.nonce, sessions.now()};
  const Identity identity = TRY(verify_id_token(tokens.id_token, key_set, check));
  // Compared with the copy taken at the start, so a sign-in as somebody else ends here; saving
  // compares once more with the account as then stored.
  if (attempt.hint) TRY(check_account_identity(*attempt.hint, identity, grant.client));
  return save_signed_in_account(sessions, attempt, identity, grant.client, std::move(tokens));
}

// Serves the one callback: everything after a connection was accepted ends
// with the page that tells the browser how it went.
std::expected<void, ApiError> handle_chatgpt_signin_callback(const ChatgptSessions& sessions,
                                                             LoopbackListener& listener,
                                                             const SigninAttempt& attempt) {
  const LoopbackConnection connection = TRY(await_connection(sessions, listener, attempt));
  // The steps run in a lambda so that a failing TRY leaves only the lambda and the browser still
  // gets its page. A failure while waiting for the connection returns earlier, as there is nobody
  // to answer.
  auto result = [&]() -> std::expected<void, ApiError> {
    const std::string head = TRY(read_request_head(sessions, connection, attempt));
    const std::string target = TRY(request_target(head));
    const CallbackGrant grant = TRY(check_callback(sessions, attempt, target));
    // One good callback is all the attempt needs, so the port is given up before the exchange,
    // which can take a while.
    listener.close();
    return exchange_code_while_pending(sessions, attempt, grant);
  }();
  // Gives a browser that does not read one second, so it cannot hold the thread for long.
  ignore_failure(connection.set_send_timeout(kPageSendWait),
                 "the browser's page is a courtesy; the sign-in's outcome is stored either way");
  ignore_failure(connection.send_all(signin_page(result.has_value())),
                 "the browser's page is a courtesy; the sign-in's outcome is stored either way");
  return result;
}

void run_signin_thread(const ChatgptSessions& sessions, LoopbackListener& listener, const SigninAttempt& attempt) {
  auto outcome = handle_chatgpt_signin_callback(sessions, listener, attempt);
  // Covers the paths that ended before the callback was accepted as good. After a good one the
  // listener is closed already, so close has to bear a second call.
  listener.close();
  // A success has written "complete" itself; a failure that cannot be
  // written leaves the attempt to lapse.
  if (!outcome) {
    // Passing the id keeps a late failure from touching a newer attempt or a "cancelled" already
    // stored: finish_chatgpt_signin does nothing when the id is not the pending one.
    ignore_failure(finish_chatgpt_signin(sessions, attempt.id, outcome.error().message),
                   "a failure that cannot be written leaves the attempt to lapse");
  }
}

}  // namespace

// An account needs a client of its own, so a missing or empty value and the general sign-in client
// all give nullopt.
std::optional<std::string> usable_client_id(const std::optional<std::string>& value, const ChatgptServices& services) {
  if (!value || value->empty() || *value == services.signin_client_id) return std::nullopt;
  return value;
}

std::expected<bool, ApiError> signin_still_pending(const ChatgptSessions& sessions, const SigninAttempt& attempt) {
  // The limit itself counts as expired: an attempt with expires 100 is pending at 99 and not at
  // 100. The read below takes no lock, so frequent checks do not hold up writers.
  if (sessions.now() >= attempt.expires) return false;
  const State state = TRY(read_chatgpt_state(sessions));
  return state.pending && state.pending->id == attempt.id;
}

std::expected<Json, ApiError> start_chatgpt_signin(const ChatgptSessions& sessions,
                                                   const std::optional<std::string>& account_id) {
  // Held until the return, through the write and the start of the thread. The thread's checks read
  // without the lock and can begin at once, while anything it wants to store waits for this
  // function to finish.
  const LockFile lock = TRY(lock_chatgpt_sessions(sessions));
  State state = TRY(read_chatgpt_state(sessions));
  SigninAttempt attempt;
  if (account_id) {
    const Account* account = find_account(state, *account_id);
    if (!account) return std::unexpected(chatgpt_error("account"));
    if (account->disabled && account->tokens) return std::unexpected(chatgpt_error("busy"));
    attempt.hint = *account;
  } else if (state.accounts.size() >= kMostAccounts) {
    return std::unexpected(chatgpt_error("limit"));
  }
  auto listener = LoopbackListener::open();
  if (!listener) return std::unexpected(callback_failure());
  // Four separate random values: the id names the attempt in the sessions file, the state comes
  // back in the callback, the nonce in the ID token, and the verifier goes out with the exchange.
  attempt.id = random_token();
  attempt.state = random_token();
  attempt.nonce = random_token();
  attempt.verifier = random_token();
  attempt.redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port()) + std::string(kCallbackPath);
  attempt.expires = sessions.now() + kSigninLifetime;
  const std::string address = TRY(chatgpt_authorize_url(attempt, state.host, sessions.services()));

  // Takes the place of an earlier pending attempt, whose thread then finds a foreign id and ends
  // as cancelled.
  state.pending = Pending{attempt.id, attempt.expires, address};
  state.signin_state = "pending";
  state.error.reset();
  // Must come before the thread starts, because its first check reads the file and would end the
  // attempt if it were not there yet.
  TRY(write_chatgpt_state(sessions, state));

  auto started = start_detached_thread(
      std::string(kChatgptSigninThread),
      [sessions, listener = std::make_shared<LoopbackListener>(std::move(*listener)), attempt]() mutable {
        run_signin_thread(sessions, *listener, attempt);
      });
  // Nobody would answer the callback, so the attempt just stored is taken back. The lock is still
  // held, so the state in memory matches the file.
  if (!started) {
    state.pending.reset();
    state.signin_state = "failed";
    state.error = callback_failure().message;
    TRY(write_chatgpt_state(sessions, state));
    return std::unexpected(callback_failure());
  }
  Json status = provider_status_of(state, sessions.now());
  status["authorizationUrl"] = address;
  // The page opens the address only on the account service's host, which is
  // this one (a test's own service in test mode).
  status["accountsOrigin"] = sessions.services().accounts_origin;
  return status;
}

std::expected<Json, ApiError> cancel_chatgpt_signin(const ChatgptSessions& sessions) {
  // Only the state changes here. The thread is not told and stops at its next check, so the port
  // can stay open for a moment longer.
  TRY(change_chatgpt_state(sessions, [](State& state) -> std::expected<void, ApiError> {
    state.pending.reset();
    state.signin_state = "cancelled";
    state.error.reset();
    return {};
  }));
  return chatgpt_provider_status(sessions);
}

std::expected<void, ApiError> finish_chatgpt_signin(const ChatgptSessions& sessions, std::string_view pending_id,
                                                    const std::optional<std::string>& error) {
  const LockFile lock = TRY(lock_chatgpt_sessions(sessions));
  State state = TRY(read_chatgpt_state(sessions));
  // Another attempt, or none, is pending: success without a write. change_chatgpt_state would
  // write after each success, so the steps are spelled out here.
  if (!state.pending || state.pending->id != pending_id) return {};
  state.pending.reset();
  state.signin_state = error ? "failed" : "complete";
  state.error = error;
  return write_chatgpt_state(sessions, state);
}

bool is_pending_signin_url(const ChatgptSessions& sessions, std::string_view address) {
  // A state that cannot be read counts as no pending sign-in, so the address is refused.
  auto state = read_chatgpt_state(sessions);
  if (!state || !state->pending) return false;
  return sessions.now() < state->pending->expires && !address.empty() && address == state->pending->authorization_url;
}

bool open_pending_signin(const ChatgptSessions& sessions, std::string_view address, const BrowserOpener& opener) {
  if (!is_pending_signin_url(sessions, address)) return false;
  // The result says that the address belongs to the pending attempt, not that a browser opened; a
  // failing opener still gives true.
  ignore_failure(opener(address), "the page keeps the address for the person to open");
  return true;
}

}  // namespace elvast::chatgpt
