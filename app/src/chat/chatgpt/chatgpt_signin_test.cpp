/*
 * Runs whole ChatGPT sign-ins against a fake account service. Most tests start an attempt, send
 * the fake's browser or a raw request to the loopback callback, then compare the answer with the
 * provider status and the stored state. Those results come from the attempt's own thread, so the
 * tests wait for a settled status or a closed listener before they judge. The fixture runs on the
 * real clock; the expiry test loads a second connection whose time it can move.
 */
#include "chat/chatgpt/chatgpt_signin.h"

#include <gtest/gtest.h>

#include "chat/chatgpt/chatgpt_test_context.h"
#include "chat/chatgpt/fake_chatgpt.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/percent_encoding.h"
#include "core/sha256.h"

namespace elvast::chatgpt {
namespace {

using testing::FakeChatgpt;
using testing::TestConnection;

// Looks the expected text up by its code, so rewording a message does not break these tests.
std::string sentence(std::string_view code) { return chatgpt_error(code).message; }

// Member order matters: `sessions` is initialised from `fake` and `connection`, so it has to be
// declared after both, and it is destroyed before them.
struct SigninTest : ::testing::Test {
  FakeChatgpt fake;
  TestConnection connection;
  // Sign-ins verify the fake's real id_tokens, so they run on the real time.
  ChatgptSessions sessions = connection.load(fake.services(), &system_clock(), false);
};

TEST_F(SigninTest, BrowserRoundTripSavesTheVerifiedAccountAndMakesItActive) {
  const Json started = start_chatgpt_signin(sessions, std::nullopt).value();
  EXPECT_EQ(started["signinState"], "pending");
  const std::string address = started["authorizationUrl"].get<std::string>();
  EXPECT_TRUE(is_pending_signin_url(sessions, address));
  // The whole address has to match; one extra query member is enough to lose the status of pending
  // address.
  EXPECT_FALSE(is_pending_signin_url(sessions, address + "&x=1"));
  std::string opened;
  EXPECT_TRUE(open_pending_signin(sessions, address, [&](std::string_view target) -> std::expected<void, std::string> {
    opened = target;
    return {};
  }));
  EXPECT_EQ(opened, address);

  EXPECT_EQ(fake.browse(address), "HTTP/1.1 200 OK");
  const Json status = testing::settled_status(sessions);
  EXPECT_EQ(status["signinState"], "complete");
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_TRUE(status["error"].is_null());
  const State state = read_chatgpt_state(sessions).value();
  ASSERT_EQ(state.accounts.size(), 1u);
  const Account& account = state.accounts[0];
  // The id is the SHA-256 of a JSON array of issuer, subject and client. The array's quoting keeps
  // the parts apart, so "ab","c" and "a","bc" give different ids, and the same person under
  // another client is another account.
  EXPECT_EQ(account.id, sha256_hex(Json::array({fake.origin(), "person-1", account.client}).dump()));
  EXPECT_EQ(account.label, "person@example.com \u00b7 " + account.id.substr(0, 8));
  EXPECT_EQ(status["activeAccount"], account.id);
  EXPECT_EQ(account.generation.size(), 43u);
  // Completion clears the pending attempt, so its address stops counting long before its 600
  // seconds are over.
  EXPECT_FALSE(is_pending_signin_url(sessions, address));

  // The exchange proved the PKCE verifier and asked for the model API as its resource.
  const Json exchange = fake.requests("/api/accounts/oauth/token").at(0);
  // The exchange has to name the client that is saved with the account, because later refreshes
  // and revocations run under that same client.
  EXPECT_NE(exchange["body"].get<std::string>().find("grant_type=authorization_code&client_id=" + account.client),
            std::string::npos);

  // The same person again through the same client keeps one account with a new generation.
  const Json again = testing::sign_in(fake, sessions, account.id);
  EXPECT_EQ(again["signinState"], "complete");
  const State later = read_chatgpt_state(sessions).value();
  ASSERT_EQ(later.accounts.size(), 1u);
  // A changed generation is what makes account_still_current refuse copies of the account taken
  // before this sign-in.
  EXPECT_NE(later.accounts[0].generation, account.generation);
}

TEST_F(SigninTest, CallbacksThatDoNotCheckOutFailTheAttemptWithTheirSentence) {
  struct Case {
    Json redirect;  // query members replaced in the fake's redirect
    std::string error;
  };
  // Only access_denied has a sentence of its own. A wrong state, another service error, an empty
  // code and the fixed client identifier all end in the general callback sentence.
  const Case cases[] = {
      {{{"state", "forged"}}, sentence("callback")},
      {{{"state", nullptr}}, sentence("callback")},
      {{{"code", nullptr}, {"error", "access_denied"}}, sentence("access_denied")},
      {{{"code", nullptr}, {"error", "server_error"}}, sentence("callback")},
      {{{"client_id", nullptr}}, sentence("callback")},
      {{{"client_id", "elvast_desktop_agent"}}, sentence("callback")},
      {{{"code", ""}}, sentence("callback")},
  };
  // The rounds share one stored state, so each start after the first also shows that a failed
  // attempt does not block the next.
  for (const auto& c : cases) {
    fake.control({{"script", {{"GET /api/accounts/authorize", Json::array({Json{{"redirect", c.redirect}}})}}}});
    const Json started = start_chatgpt_signin(sessions, std::nullopt).value();
    EXPECT_EQ(fake.browse(started["authorizationUrl"].get<std::string>()), "HTTP/1.1 400 Bad Request") << c.redirect.dump();
    const Json status = testing::settled_status(sessions);
    EXPECT_EQ(status["signinState"], "failed") << c.redirect.dump();
    EXPECT_EQ(status["error"], c.error) << c.redirect.dump();
    EXPECT_TRUE(read_chatgpt_state(sessions)->accounts.empty());
  }
}

TEST_F(SigninTest, TheFirstConnectionDecidesTheAttempt) {
  const Json started = start_chatgpt_signin(sessions, std::nullopt).value();
  // Cutting at "/auth" keeps the part that leads to this attempt's listener, so the request
  // arrives there with the wrong path.
  const std::string callback = testing::callback_of(started["authorizationUrl"].get<std::string>());
  // A request for another path (a browser's icon request, say) fails it.
  EXPECT_EQ(FakeChatgpt::get_loopback(callback.substr(0, callback.find("/auth")) + "/favicon.ico"),
            "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(testing::settled_status(sessions)["error"], sentence("callback"));
}

TEST_F(SigninTest, RequestHeadsThatAreMalformedOrNeverEndFail) {
  // In order: a method other than GET, an empty query, a fragment, HTTP/1.0, a repeated parameter
  // and a head without its closing blank line.
  const std::string heads[] = {
      "POST /auth/callback?state=x HTTP/1.1\r\n\r\n",
      "GET /auth/callback? HTTP/1.1\r\n\r\n",
      "GET /auth/callback?state=x#f HTTP/1.1\r\n\r\n",
      "GET /auth/callback?state=x HTTP/1.0\r\n\r\n",
      "GET /auth/callback?state=x&state=x HTTP/1.1\r\n\r\n",
      "GET /auth/callback?state=x HTTP/1.1\r\n",  // never ends: 2 s, then the failure page
  };
  for (const std::string& head : heads) {
    const Json started = start_chatgpt_signin(sessions, std::nullopt).value();
    // Taken anew in each round, because every attempt has its own listener and ends after one
    // request.
    const std::string callback = testing::callback_of(started["authorizationUrl"].get<std::string>());
    EXPECT_EQ(FakeChatgpt::get_loopback(callback, head), "HTTP/1.1 400 Bad Request") << head;
    EXPECT_EQ(testing::settled_status(sessions)["error"], sentence("callback")) << head;
  }
}

TEST_F(SigninTest, CancellingOrReplacingEndsTheWaitingThreadWithoutAPage) {
  const Json first = start_chatgpt_signin(sessions, std::nullopt).value();
  const Json second = start_chatgpt_signin(sessions, std::nullopt).value();
  EXPECT_NE(first["authorizationUrl"], second["authorizationUrl"]);
  EXPECT_FALSE(is_pending_signin_url(sessions, first["authorizationUrl"].get<std::string>()));
  // The first attempt's redirect finds no listener once its thread noticed.
  ASSERT_TRUE(testing::wait_until_not_listening(testing::callback_of(first["authorizationUrl"].get<std::string>())));
  // An empty string instead of a status line means that no page came back.
  EXPECT_EQ(fake.browse(first["authorizationUrl"].get<std::string>()), "");
  // The first thread has ended by now and must have left the second attempt alone: finishing with
  // a replaced pending id changes nothing.
  EXPECT_EQ(chatgpt_provider_status(sessions).value()["signinState"], "pending");

  const Json cancelled = cancel_chatgpt_signin(sessions).value();
  EXPECT_EQ(cancelled["signinState"], "cancelled");
  EXPECT_TRUE(cancelled["error"].is_null());
  ASSERT_TRUE(testing::wait_until_not_listening(testing::callback_of(second["authorizationUrl"].get<std::string>())));
  EXPECT_EQ(fake.browse(second["authorizationUrl"].get<std::string>()), "");
  // Read again after the thread has gone, to show that it did not overwrite "cancelled" with a
  // failure.
  EXPECT_EQ(chatgpt_provider_status(sessions).value()["signinState"], "cancelled");
  EXPECT_TRUE(read_chatgpt_state(sessions)->accounts.empty());
}

TEST_F(SigninTest, ExchangeAbandonedWhenTheAttemptIsCancelledMeanwhile) {
  // The token answer is held until the browser has its page: a sign-in that
  // waited for the exchange instead of abandoning it would not answer first.
  fake.control({{"script", {{"POST /api/accounts/oauth/token", Json::array({Json{{"hold", "token"}, {"default", true}}})}}}});
  const Json started = start_chatgpt_signin(sessions, std::nullopt).value();
  // The browser needs its own thread: it waits for the page while this one watches for the token
  // request and cancels.
  std::thread browser([&] { EXPECT_EQ(fake.browse(started["authorizationUrl"].get<std::string>()), "HTTP/1.1 400 Bad Request"); });
  while (fake.requests("/api/accounts/oauth/token").empty()) ::usleep(10'000);
  // Cancelled only once the token request has arrived, so the attempt is in its exchange and no
  // longer waiting for the callback.
  cancel_chatgpt_signin(sessions).value();
  // Has to come before the release; in the opposite order a sign-in that sat out the exchange
  // would pass as well.
  browser.join();
  fake.control({{"release", "token"}});
  EXPECT_EQ(chatgpt_provider_status(sessions).value()["signinState"], "cancelled");
  EXPECT_TRUE(read_chatgpt_state(sessions)->accounts.empty());
}

TEST_F(SigninTest, ReSigninMustProveTheSameAccountAndClient) {
  testing::sign_in(fake, sessions);
  const Account saved = read_chatgpt_state(sessions)->accounts.at(0);

  fake.control({{"identity", {{"sub", "someone-else"}}}});
  EXPECT_EQ(testing::sign_in(fake, sessions, saved.id)["error"], sentence("identity"));
  // The subject is put back first, so that the client is the only difference in this second try.
  fake.control({{"identity", {{"sub", "person-1"}}},
                {"script", {{"GET /api/accounts/authorize", Json::array({Json{{"redirect", {{"client_id", "client_other"}}}}})}}}});
  EXPECT_EQ(testing::sign_in(fake, sessions, saved.id)["error"], sentence("identity"));
  // Compares the whole record, tokens and generation included: a refused sign-in leaves the saved
  // account as it was.
  EXPECT_EQ(read_chatgpt_state(sessions)->accounts.at(0), saved);

  EXPECT_EQ(start_chatgpt_signin(sessions, "unknown").error(), chatgpt_error("account"));
}

TEST_F(SigninTest, StartRefusalsForAccountsBeingSignedOutAndAFullList) {
  State state = read_chatgpt_state(sessions).value();
  // 64 equals kMostAccounts, so the list is exactly full.
  for (int i = 0; i < 64; ++i) {
    state.accounts.push_back(Account{"id" + std::to_string(i), "l", "i", "s", "c", "g", false, std::nullopt});
  }
  state.accounts[0].disabled = true;
  // Disabled but still holding tokens is the form an account has while its sign-out is under way,
  // hence "busy" below.
  state.accounts[0].tokens = Tokens{"a", "r", "t", {}, 0};
  ASSERT_TRUE(write_chatgpt_state(sessions, state).has_value());
  EXPECT_EQ(start_chatgpt_signin(sessions, std::nullopt).error(), chatgpt_error("limit"));
  EXPECT_EQ(start_chatgpt_signin(sessions, "id0").error(), chatgpt_error("busy"));
  // The limit applies to new accounts only; signing in again to a saved one adds no entry.
  EXPECT_TRUE(start_chatgpt_signin(sessions, "id1").has_value());
  // Ends the attempt just started, whose thread would otherwise go on waiting for a callback.
  cancel_chatgpt_signin(sessions).value();
}

TEST_F(SigninTest, PendingAttemptPastItsTimeIsReportedExpired) {
  TestConnection other;
  const ChatgptSessions timed = other.load(fake.services());
  const Json started = start_chatgpt_signin(timed, std::nullopt).value();
  const State pending = read_chatgpt_state(timed).value();
  ASSERT_EQ(pending.signin_state, "pending");
  // The status of a stored attempt past its time is read from the state
  // alone, so it is checked without racing the sign-in thread.
  const Json status = provider_status_of(pending, pending.pending->expires);
  // The time passed in equals `expires`, so the boundary second already counts as lapsed.
  // "expired" is worked out for the status; the state it is read from still says "pending".
  EXPECT_EQ(status["signinState"], "expired");
  EXPECT_EQ(status["error"], sentence("expired"));
  *other.unix_time += kSigninLifetime;
  EXPECT_FALSE(is_pending_signin_url(timed, started["authorizationUrl"].get<std::string>()));
  // The thread itself ends at expiry and stores the failure.
  for (int i = 0; i < 500 && read_chatgpt_state(timed)->signin_state == "pending"; ++i) ::usleep(10'000);
  // The loop above allows about 5 seconds, 500 waits of 10 ms. What gets stored is "failed" with
  // the expired sentence, not a state named "expired".
  EXPECT_EQ(read_chatgpt_state(timed)->signin_state, "failed");
  EXPECT_EQ(read_chatgpt_state(timed)->error, sentence("expired"));
}

TEST(UsableClientId, OnlyARegisteredClientCounts) {
  // The third value is the fixed identifier of new sign-ins, which is why the same text is refused
  // as a client below.
  const ChatgptServices services{"https://a", "https://m", "elvast_desktop_agent", std::nullopt};
  EXPECT_EQ(usable_client_id(std::nullopt, services), std::nullopt);
  EXPECT_EQ(usable_client_id("", services), std::nullopt);
  EXPECT_EQ(usable_client_id("elvast_desktop_agent", services), std::nullopt);
  EXPECT_EQ(usable_client_id("client_1", services), "client_1");
}

}  // namespace
}  // namespace elvast::chatgpt
