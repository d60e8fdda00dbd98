/*
 * Drives the sign-in client against a local TLS server that hands out canned answers, one per
 * request in the order listed, so the position of an answer decides which call receives it. Tests
 * put a record in a sealed credential store under a temporary folder, open a client that reads it,
 * then check what the client returns, what it keeps and which requests arrived. A fixed clock
 * makes token ages and stored times exact. Because a single call may send several requests, adding
 * or removing a request inside the client shifts the later answers and breaks the expectations
 * after it.
 */
#include "games/auth/sign_in.h"

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

using testing::http_answer;
using testing::json_answer;
using testing::TestTlsServer;

class SignInTest : public ::testing::Test {
 protected:
  // Builds a fresh entry on the same two files and the same name at every call, so a record
  // written through one entry is seen by clients opened later in the same test.
  CredentialEntry entry() {
    return CredentialEntry(CredentialStore(folder_ / "credentials.sealed", *Sealer::open(folder_ / "seal.key")),
                           "test:fixture-client-session");
  }

  // Handing over the server's certificate puts the client in fixture mode. The clock lambda reads
  // `now_` when it is called, not when the client is opened.
  std::shared_ptr<SignIn> open(const TestTlsServer& server) {
    auto sign_in = SignIn::open(server.origin(), entry(), server.certificate_pem(), [this] { return now_; });
    EXPECT_TRUE(sign_in) << sign_in.error();
    return *sign_in;
  }

  // Call this before open(): a client takes its record from the store when it is opened, so one
  // that is already open keeps the record it has.
  void store(const Saved& saved) { ASSERT_TRUE(entry().set_text(saved_text(saved))); }

  // The request line of each request the server received.
  static std::vector<std::string> request_lines(const TestTlsServer& server) {
    // Keeps only the method and path, such as "GET /elvast/client/api/session", so that order can
    // be compared without headers or bodies.
    std::vector<std::string> lines;
    for (const auto& request : server.requests()) lines.push_back(request.substr(0, request.find(" HTTP/1.1")));
    return lines;
  }

  TempFolder folder_;
  // The tests derive older tokens by subtracting from this, so it must stay larger than the
  // one-week renewal age; the field is unsigned.
  std::uint64_t now_ = 1'800'000'000;
};

TEST_F(SignInTest, TheServiceAddressMustBeAnHttpsOriginWithoutSlash) {
  // One address breaks the trailing slash rule, one has the wrong scheme, and the last is cut
  // short inside the scheme. All three get the same message.
  for (const char* address : {"https://example.test/", "http://example.test", "https:/"}) {
    auto refused = SignIn::open(address, entry(), std::nullopt);
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error(), "The Elvast address must start with https:// and have no trailing /.");
  }
  // Names under .test are reserved and have no real host, so this passes only if opening succeeds
  // without reaching the service.
  EXPECT_TRUE(SignIn::open("https://example.test", entry(), std::nullopt));
  EXPECT_TRUE(SignIn::open("https://example.test", entry(), std::string("junk")).error().starts_with("Fixture certificate: "));
}

TEST_F(SignInTest, StartingASignInReadsTheCode) {
  // The first four answers vary only the poll interval in ways that matter; the fifth lacks the
  // secret and must be refused as a whole.
  TestTlsServer server({json_answer(201, R"({"code":"A","secret":"s","approveUrl":"https://x/a","pollSeconds":0})"),
                        json_answer(201, R"({"code":"B","secret":"s","approveUrl":"u","pollSeconds":45})"),
                        json_answer(201, R"({"code":"C","secret":"s","approveUrl":"u","pollSeconds":"5"})"),
                        json_answer(201, R"({"code":"D","secret":"s","approveUrl":"u"})"),
                        json_answer(201, R"({"code":"E","approveUrl":"u"})")});
  auto sign_in = open(server);
  // 0 is raised to 1 and 45 is lowered to 30, while the text "5" and a missing value both fall
  // back to the default of 3.
  const std::uint32_t expected_polls[] = {1, 30, 3, 3};
  for (std::uint32_t expected : expected_polls) {
    auto code = sign_in->request_sign_in_code("Elvast for Windows");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->poll_seconds, expected) << code->code;
  }
  EXPECT_EQ(sign_in->request_sign_in_code("x").error(), "Elvast sent an incomplete sign-in code.");
  const std::string first = server.requests().at(0);
  EXPECT_TRUE(first.starts_with("POST /elvast/client/login/start ")) << first;
  EXPECT_TRUE(first.ends_with(R"({"client":{"kind":"windows","name":"Elvast for Windows"}})")) << first;
}

TEST_F(SignInTest, StartingASignInThatIsNotAvailable) {
  // A 404 without a JSON error gets the general sentence, and one with an error string passes that
  // string on. The 302 also gets the general sentence and is not followed: the fourth call still
  // finds the 200 answer waiting. That 200 fails because starting a sign-in expects 201.
  TestTlsServer server({http_answer(404, "Content-Type: text/html\r\n", "<h1>no</h1>"),
                        json_answer(404, R"({"error":"Nope."})"), http_answer(302, "Location: /x\r\n", ""),
                        json_answer(200, "{}")});
  auto sign_in = open(server);
  EXPECT_EQ(sign_in->request_sign_in_code("x").error(), "Signing in from this app is not available on Elvast yet.");
  EXPECT_EQ(sign_in->request_sign_in_code("x").error(), "Nope.");
  EXPECT_EQ(sign_in->request_sign_in_code("x").error(), "Signing in from this app is not available on Elvast yet.");
  EXPECT_EQ(sign_in->request_sign_in_code("x").error(), "Elvast answered 200.");
}

TEST_F(SignInTest, PollingUntilATokenArrivesThenCheckingTheSession) {
  // Three polls use four answers: 429 and 202 both mean pending, and the poll that receives the
  // token goes on to ask for the session by itself.
  TestTlsServer server({json_answer(429, "{}"), json_answer(202, "{}"), json_answer(200, R"({"token":"t1"})"),
                        json_answer(200, R"({"id":"acct-1","email":"p@example.test"})")});
  auto sign_in = open(server);
  const SignInCode code{"C", "S", "u", 1};
  EXPECT_EQ(sign_in->poll_sign_in_token(code)->kind, SignInState::Kind::pending);
  EXPECT_EQ(sign_in->poll_sign_in_token(code)->kind, SignInState::Kind::pending);
  auto state = sign_in->poll_sign_in_token(code);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(sign_in_state_json(*state).dump(), R"({"email":"p@example.test","state":"signed-in"})");
  EXPECT_EQ(sign_in->games_account_id(), "acct-1");
  // The account and e-mail come from the session answer, the token from the poll answer, and the
  // time from the fixed clock.
  EXPECT_EQ(sign_in->saved(), (Saved{"t1", now_, "acct-1", "p@example.test", std::nullopt}));
  EXPECT_EQ(request_lines(server).back(), "GET /elvast/client/api/session");
  EXPECT_NE(server.requests().back().find("Authorization: Bearer t1"), std::string::npos);
  // The sign-in is kept in the credential store for the next start.
  EXPECT_EQ(open(server)->saved(), sign_in->saved());
}

TEST_F(SignInTest, ANewTokenLogsTheOldOneOutFirst) {
  store(Saved{"old", now_, "a", "a@x", std::nullopt});
  // The first poll uses three answers: token, logout, session. The second receives the token
  // already held, so it skips the logout and uses only two.
  TestTlsServer server({json_answer(200, R"({"token":"new"})"), http_answer(204, "", ""),
                        json_answer(200, R"({"id":"a","email":"a@x"})"), json_answer(200, R"({"token":"new"})"),
                        json_answer(200, R"({"id":"a","email":"a@x"})")});
  auto sign_in = open(server);
  ASSERT_TRUE(sign_in->poll_sign_in_token(SignInCode{"C", "S", "u", 1}));
  ASSERT_TRUE(sign_in->poll_sign_in_token(SignInCode{"C", "S", "u", 1}));
  EXPECT_EQ(request_lines(server),
            (std::vector<std::string>{"POST /elvast/client/login/token", "POST /elvast/client/session/logout",
                                      "GET /elvast/client/api/session", "POST /elvast/client/login/token",
                                      "GET /elvast/client/api/session"}));
  // The logout must carry the old token, although the new one has already arrived by then.
  EXPECT_NE(server.requests()[1].find("Authorization: Bearer old"), std::string::npos);
  EXPECT_TRUE(server.requests()[1].ends_with("\r\n\r\n{}"));
}

TEST_F(SignInTest, PollAnswersThatEndOrFail) {
  // A 410 is a normal result with state ended and the service's own message, while a 200 without a
  // token is an error.
  TestTlsServer server({json_answer(410, R"({"error":"The code expired."})"), json_answer(200, R"({"nothing":1})")});
  auto sign_in = open(server);
  auto ended = sign_in->poll_sign_in_token(SignInCode{"C", "S", "u", 1});
  EXPECT_EQ(sign_in_state_json(*ended).dump(), R"({"message":"The code expired.","state":"ended"})");
  EXPECT_EQ(sign_in->poll_sign_in_token(SignInCode{"C", "S", "u", 1}).error(), "Elvast sent no token.");
}

TEST_F(SignInTest, ATokenOlderThanAWeekIsRenewedBeforeTheCheck) {
  // The first check uses one answer and the second uses two, since the renewal comes before the
  // session request.
  TestTlsServer server({json_answer(200, R"({"id":"a","email":"a@x"})"), json_answer(200, R"({"token":"fresh"})"),
                        json_answer(200, R"({"id":"a","email":"a@x"})")});
  // Exactly 604800 seconds old is still within the limit, so no renewal is sent; one second more,
  // 604801, triggers it.
  store(Saved{"t", now_ - 604800, "a", "a@x", std::nullopt});
  ASSERT_TRUE(open(server)->check_session());
  store(Saved{"t", now_ - 604801, "a", "a@x", std::nullopt});
  auto sign_in = open(server);
  ASSERT_TRUE(sign_in->check_session());
  EXPECT_EQ(request_lines(server), (std::vector<std::string>{"GET /elvast/client/api/session",
                                                             "POST /elvast/client/session/renew",
                                                             "GET /elvast/client/api/session"}));
  // The renewed token replaces the old one and its age starts again from the current time.
  EXPECT_EQ(sign_in->saved()->token, "fresh");
  EXPECT_EQ(sign_in->saved()->obtained, now_);
}

TEST_F(SignInTest, SessionAnswersForgetWaitOrFail) {
  const Saved saved{"t", 1'800'000'000, "a", "a@x", std::nullopt};
  // The two 403 answers differ: the one with only an error string is a failure and leaves the
  // record alone, while the one with a `waiting` member, even null, marks the sign-in as waiting.
  // The 401 forgets it.
  TestTlsServer server({json_answer(403, R"({"error":"Not approved yet."})"), json_answer(403, R"({"waiting":null})"),
                        json_answer(401, "{}")});
  store(saved);
  auto sign_in = open(server);
  EXPECT_EQ(sign_in->check_session().error(), "Not approved yet.");
  EXPECT_EQ(sign_in->saved(), saved);
  auto waiting = sign_in->check_session();
  EXPECT_EQ(sign_in_state_json(*waiting).dump(), R"({"message":"Elvast answered 403.","state":"waiting"})");
  // The waiting text alone withdraws the account id, although the record is still held.
  EXPECT_EQ(sign_in->games_account_id(), std::nullopt);
  EXPECT_EQ(sign_in->account_status().note, "Elvast answered 403.");
  auto forgotten = sign_in->check_session();
  EXPECT_EQ(sign_in_state_json(*forgotten).dump(), R"({"message":"Sign in again to continue.","state":"ended"})");
  EXPECT_EQ(sign_in->saved(), std::nullopt);
  // The 401 must clear the credential store as well as memory, or the next start would bring the
  // rejected token back.
  EXPECT_EQ(entry().get_text(), std::nullopt);
  // Without a record, checking gives a normal ended state, but renewing gives an error.
  EXPECT_EQ(sign_in_state_json(*sign_in->check_session()).dump(), R"({"message":"Not signed in.","state":"ended"})");
  EXPECT_EQ(sign_in->renew_session().error(), "Not signed in.");
}

TEST_F(SignInTest, SigningOutForgetsFirstAndThenTellsTheService) {
  TestTlsServer server({json_answer(200, "{}")});
  auto sign_in = open(server);
  // With nobody signed in, signing out succeeds and sends no request.
  EXPECT_TRUE(sign_in->sign_out_account());
  EXPECT_TRUE(server.requests().empty());
  store(Saved{"t", now_, "a", "a@x", std::nullopt});
  sign_in = open(server);
  // A 200 is not the answer a logout expects, so the error is reported, yet the record is gone all
  // the same.
  EXPECT_EQ(sign_in->sign_out_account().error(), "Elvast answered 200.");
  EXPECT_EQ(sign_in->saved(), std::nullopt);
}

TEST_F(SignInTest, AStoredTextThatDoesNotReadStartsSignedOut) {
  TestTlsServer server({json_answer(200, "{}")});
  // The first text lacks `obtained`, the second repeats a key, and the third is not JSON.
  for (const char* text : {R"({"token":"t","account":"a"})", R"({"token":"t","token":"u","obtained":1})", "junk"}) {
    ASSERT_TRUE(entry().set_text(text));
    EXPECT_EQ(open(server)->saved(), std::nullopt) << text;
  }
  // Unknown members are ignored, and account, e-mail and waiting text may be left out.
  ASSERT_TRUE(entry().set_text(R"({"token":"t","obtained":1,"extra":true})"));
  EXPECT_EQ(open(server)->saved()->token, "t");
  // The stored members keep this fixed order and are not sorted by name, unlike the state JSON in
  // the tests above.
  EXPECT_EQ(saved_text(Saved{"t", 5, std::nullopt, "e", std::nullopt}),
            R"({"token":"t","obtained":5,"account":null,"email":"e","waiting":null})");
}

TEST_F(SignInTest, AccountStatusAndDownloadHeaders) {
  TestTlsServer server({json_answer(200, "{}")});
  auto sign_in = open(server);
  EXPECT_EQ(account_status_json(sign_in->account_status()).dump(),
            R"({"account":null,"id":null,"mode":"fixture","note":"Sign in to download new packs.","signed_in":false})");
  // Without an account id the status still says signed in, but the download headers are refused
  // because they need the id.
  sign_in->save_sign_in(Saved{"t", now_, std::nullopt, "e@x", std::nullopt});
  EXPECT_TRUE(sign_in->account_status().signed_in);
  EXPECT_EQ(sign_in->content_request_headers().error(), "Sign in to Elvast on this computer to download new packs.");
  sign_in->save_sign_in(Saved{"t", now_, "acct", "e@x", std::nullopt});
  EXPECT_EQ(sign_in->account_status().note, "Fixture sign-in from the local test server, not Elvast.");
  EXPECT_EQ(sign_in->content_request_headers().value(),
            (HeaderList{{"Authorization", "Bearer t"}, {"X-Elvast-Account", "acct"}}));
  // This client reads the record that save_sign_in wrote to the store, so it starts signed in;
  // without a certificate it reports the hosted mode.
  auto hosted = SignIn::open("https://example.test", entry(), std::nullopt).value();
  EXPECT_EQ(hosted->account_status().mode, "client-login");
  EXPECT_EQ(hosted->account_status().note, "Signed in through Elvast's shared login.");
}

TEST(ServiceErrorText, TheErrorStringOrTheStatus) {
  // An empty error string is still a string and is returned as it is; a number, or a body that is
  // not an object, falls back to the status.
  EXPECT_EQ(service_error_text(Json{{"error", ""}}, 400), "");
  EXPECT_EQ(service_error_text(Json{{"error", 5}}, 503), "Elvast answered 503.");
  EXPECT_EQ(service_error_text(Json::array(), 503), "Elvast answered 503.");
}

}  // namespace
}  // namespace elvast
