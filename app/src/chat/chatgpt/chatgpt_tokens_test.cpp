/*
 * Checks when tokens are refreshed, what a refresh stores or leaves alone, and when a revocation
 * counts as confirmed. TokensTest adds helpers to SignedInTest: expiry is set relative to now, the
 * fake service's answers are scripted, and its recorded requests are counted. RevocationTest
 * reuses those helpers to call the revocation directly, without a sign-out around it. Most counts
 * are taken before and after a call, since the fake may hold earlier requests.
 */
#include "chat/chatgpt/chatgpt_tokens.h"

#include <gtest/gtest.h>

#include <thread>

#include "chat/chatgpt/fake_chatgpt.h"
#include "chat/chatgpt/wire/chatgpt_error.h"
#include "core/percent_encoding.h"

namespace elvast::chatgpt {
namespace {

struct TokensTest : testing::SignedInTest {
  // Each call creates its own client, so the threads of the racing test share only the sessions
  // and the fake.
  std::expected<Account, ApiError> fresh_account(const std::optional<std::string>& expected = std::nullopt) const {
    auto client = ChatgptHttpClient::create(fake.services(), std::chrono::seconds(25), nullptr).value();
    return ensure_fresh_chatgpt_account(sessions, client, expected);
  }
  std::size_t token_posts() const { return fake.requests("/api/accounts/oauth/token").size(); }
  // Gives the fake a list of answers for one route, written as method and path; an empty list
  // leaves its normal answer in place.
  void script(std::string_view route, Json answers) const { fake.control({{"script", {{route, answers}}}}); }
};

TEST_F(TokensTest, TokensWithMoreThanAMinuteLeftAreUsedAsTheyAre) {
  // 61 seconds is the smallest remaining life that still counts as fresh, because the margin is 60
  // and the comparison strict.
  expire_in(61);
  const std::size_t posts = token_posts();
  const auto lock = lock_chatgpt_sessions(sessions);  // a fresh look takes no lock
  EXPECT_EQ(fresh_account()->tokens, stored().tokens);
  EXPECT_EQ(token_posts(), posts);
}

TEST_F(TokensTest, DueTokensAreRefreshedUnderTheLockKeepingTheGeneration) {
  // Exactly 60 seconds left is already due, the other side of the limit tested above.
  expire_in(60);
  const std::size_t key_sets = fake.requests("/.well-known/jwks.json").size();
  const Account refreshed = fresh_account().value();
  EXPECT_NE(refreshed.tokens->access, account.tokens->access);
  EXPECT_NE(refreshed.tokens->refresh, account.tokens->refresh);
  // A refresh replaces the tokens only; a new generation would cut off requests still running for
  // this account.
  EXPECT_EQ(refreshed.generation, account.generation);
  EXPECT_EQ(stored(), refreshed);
  // The body is compared as text, which fixes the order of the fields and the form encoding of the
  // resource, the fake's origin followed by /v1.
  const Json post = fake.requests("/api/accounts/oauth/token").back();
  EXPECT_EQ(post["body"], "grant_type=refresh_token&client_id=" + account.client + "&refresh_token=" +
                              account.tokens->refresh + "&resource=" + percent_encode(fake.origin() + "/v1", PercentEncodeSet::kForm));
  EXPECT_EQ(fake.requests("/.well-known/jwks.json").size(), key_sets + 1);  // the new id_token was verified
}

TEST_F(TokensTest, AnswerWithoutOptionalMembersKeepsTheCurrentOnes) {
  fake.control({{"omit", {"refresh_token", "id_token", "scope"}}});
  expire_in(0);
  const std::size_t key_sets = fake.requests("/.well-known/jwks.json").size();
  const Account refreshed = fresh_account().value();
  // The omitted members must come from the tokens held before, while the access token is new.
  EXPECT_EQ(refreshed.tokens->refresh, account.tokens->refresh);
  EXPECT_EQ(refreshed.tokens->id_token, account.tokens->id_token);
  EXPECT_EQ(refreshed.tokens->scopes, account.tokens->scopes);
  EXPECT_NE(refreshed.tokens->access, account.tokens->access);
  // The answer had no id_token, so there was nothing to verify and no key set was fetched.
  EXPECT_EQ(fake.requests("/.well-known/jwks.json").size(), key_sets);
}

TEST_F(TokensTest, RefusedRefreshDropsTheTokensAndRenewsTheGeneration) {
  expire_in(0);
  // The HTTP status is 400, yet the account loses its tokens: the "invalid_grant" error code
  // decides, not the answer's status.
  script("POST /api/accounts/oauth/token", Json::array({Json{{"status", 400}, {"json", {{"error", "invalid_grant"}}}}}));
  EXPECT_EQ(fresh_account().error(), chatgpt_error("invalid_grant"));
  const Account after = stored();
  EXPECT_FALSE(after.tokens.has_value());
  EXPECT_NE(after.generation, account.generation);
  const Json status = chatgpt_provider_status(sessions).value();
  EXPECT_EQ(status["signedIn"], false);
  // The account remains the active one although signed out, so the next call fails with
  // "signin_required" and does not try the refresh again.
  EXPECT_EQ(status["activeAccount"], account.id);
  EXPECT_EQ(fresh_account().error(), chatgpt_error("signin_required"));
}

TEST_F(TokensTest, OtherRefreshFailuresWriteNothing) {
  expire_in(0);
  const Account before = stored();
  // Here "error" is an object with a code, where the test above sends a plain string; the code is
  // found in either form.
  script("POST /api/accounts/oauth/token", Json::array({Json{{"status", 429}, {"json", {{"error", {{"code", "rate_limit_exceeded"}}}}}}}));
  EXPECT_EQ(fresh_account().error(), chatgpt_error("rate_limit_exceeded"));
  EXPECT_EQ(stored(), before);

  // The refresh itself now succeeds, but the new id_token names another subject. The error comes
  // after the post and before the write, so the stored account must be unchanged.
  fake.control({{"identity", {{"sub", "someone-else"}}}});
  EXPECT_EQ(fresh_account().error(), chatgpt_error("identity"));
  EXPECT_EQ(stored(), before);
  EXPECT_TRUE(lock_chatgpt_sessions(sessions).has_value());  // released on the way out
}

TEST_F(TokensTest, TurnOfAnotherAccountAndUnusableAccountsFailBeforeAnyLock) {
  // The active account is still usable here, so it is the recorded id alone that makes the call
  // fail.
  EXPECT_EQ(fresh_account("another").error(), chatgpt_error("account_changed"));
  // Kept to the end of the test, so the calls below have to fail from their first look, without
  // getting the lock.
  const auto lock = lock_chatgpt_sessions(sessions);
  change_state([](State& state) { state.accounts.at(0).disabled = true; });
  EXPECT_EQ(fresh_account().error(), chatgpt_error("signin_required"));
  // Enabling the account and removing its tokens separates the two reasons for refusal; either one
  // alone is enough.
  change_state([](State& state) {
    state.accounts.at(0).disabled = false;
    state.accounts.at(0).tokens.reset();
  });
  EXPECT_EQ(fresh_account().error(), chatgpt_error("signin_required"));
  change_state([](State& state) { state.active.reset(); });
  EXPECT_EQ(fresh_account().error(), chatgpt_error("signin_required"));
}

TEST_F(TokensTest, RacingRefreshesSpendTheRefreshTokenOnce) {
  expire_in(0);
  const std::size_t posts = token_posts();
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // further synchronisation.
  std::expected<Account, ApiError> first, second;
  std::thread one([&] { first = fresh_account(); });
  std::thread two([&] { second = fresh_account(); });
  one.join();
  two.join();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(first->tokens, second->tokens);
  // Whichever thread gets the lock first posts. The other finds fresh tokens, either at its first
  // look or when it reads again under the lock, and so returns the same ones.
  EXPECT_EQ(token_posts(), posts + 1);
}

struct RevocationTest : TokensTest {
  // Passes the signed-in account's client and refresh token straight to the service call, leaving
  // the stored account as it is.
  std::expected<bool, ApiError> revoke() const {
    return revoke_chatgpt_refresh_token(sessions, account.client, account.tokens->refresh);
  }
  std::size_t revocations() const { return fake.requests("/api/accounts/oauth/revoke").size(); }
};

TEST_F(RevocationTest, ConfirmedOnlyBy200WithOneRetryAfterServerFailures) {
  struct Case {
    Json answers;
    bool confirmed;
    std::size_t posts;
  };
  // An empty script means the fake's normal answer, a success on the first post. A 503 or a closed
  // connection earns a second post, and two 503s end unconfirmed. A 400 is final after one.
  const Case cases[] = {
      {Json::array(), true, 1},
      {Json::array({Json{{"status", 503}}, Json{{"status", 200}}}), true, 2},
      {Json::array({Json{{"status", 503}}, Json{{"status", 503}}}), false, 2},
      {Json::array({Json{{"status", 400}}}), false, 1},
      {Json::array({Json{{"close", true}}, Json{{"status", 200}}}), true, 2},
  };
  for (const auto& c : cases) {
    script("POST /api/accounts/oauth/revoke", c.answers);
    // Taken anew for each case, because the fake's list of requests keeps growing through the
    // loop.
    const std::size_t before = revocations();
    EXPECT_EQ(revoke().value(), c.confirmed) << c.answers.dump();
    EXPECT_EQ(revocations() - before, c.posts) << c.answers.dump();
  }
  const Json post = fake.requests("/api/accounts/oauth/revoke").back();
  EXPECT_EQ(post["body"], "token=" + account.tokens->refresh + "&token_type_hint=refresh_token&client_id=" + account.client);
  EXPECT_EQ(post["accept"], "*/*");  // not a JSON exchange
}

TEST_F(RevocationTest, DiscoveryMustNameThisServiceExactly) {
  // Each document is wrong in one value: the first adds a slash to the issuer, the second has the
  // right issuer but another revocation path. Both give a plain false with no token posted.
  for (const Json& discovery : {Json{{"issuer", fake.origin() + "/"}, {"revocation_endpoint", fake.origin() + "/api/accounts/oauth/revoke"}},
                                Json{{"issuer", fake.origin()}, {"revocation_endpoint", fake.origin() + "/revoke"}}}) {
    script("GET /.well-known/openid-configuration", Json::array({Json{{"json", discovery}}}));
    const std::size_t before = revocations();
    EXPECT_EQ(revoke().value(), false);
    EXPECT_EQ(revocations(), before);
  }
  // When the document cannot be had at all the result is an error and not false, though a sign-out
  // treats both as unconfirmed.
  script("GET /.well-known/openid-configuration", Json::array({Json{{"status", 500}}}));
  EXPECT_FALSE(revoke().has_value());
}

}  // namespace
}  // namespace elvast::chatgpt
