/*
 * Runs status, selection and sign-out against a fake service and a connection saved in a temporary
 * folder. StatusTest builds on SignedInTest, whose sessions, account and fake the cases share.
 * They edit the saved state with change_state, script the fake's answers with fake.control, and
 * then check the returned status, the stored account and the number of revocation requests.
 */
#include "chat/chatgpt/chatgpt_status.h"

#include <gtest/gtest.h>

#include <thread>

#include "chat/chatgpt/chatgpt_signin.h"
#include "chat/chatgpt/fake_chatgpt.h"
#include "chat/chatgpt/wire/chatgpt_error.h"

namespace elvast::chatgpt {
namespace {

using testing::TestConnection;

TEST(ChatgptStatus, FreshConnectionIsSignedOutAndIdle) {
  TestConnection connection;
  const ChatgptSessions sessions = connection.load();
  // The whole object is compared, so an added, missing or renamed key fails here too.
  EXPECT_EQ(chatgpt_provider_status(sessions).value(), (Json{{"id", "chatgpt"},
                                                            {"name", "ChatGPT"},
                                                            {"selectable", false},
                                                            {"found", true},
                                                            {"signedIn", false},
                                                            {"runs", {"conversations"}},
                                                            {"accounts", Json::array()},
                                                            {"activeAccount", nullptr},
                                                            {"signinState", "idle"},
                                                            {"error", nullptr}}));
}

struct StatusTest : testing::SignedInTest {
  // A second saved account, signed in but not active.
  void add_second_account() const {
    change_state([](State& state) {
      // The copy keeps the first account's tokens and generation; only id and label differ, so the
      // tests tell the two apart by id.
      Account second = state.accounts.at(0);
      second.id = "second";
      second.label = "Second";
      state.accounts.push_back(second);
    });
  }
};

TEST_F(StatusTest, SelectingNeedsASavedSignedInAccount) {
  add_second_account();
  EXPECT_EQ(select_chatgpt_account(sessions, "unknown").error(), chatgpt_error("account"));
  const Json status = select_chatgpt_account(sessions, "second").value();
  EXPECT_EQ(status["activeAccount"], "second");
  EXPECT_EQ(status["accounts"][1], (Json{{"id", "second"}, {"label", "Second"}, {"signedIn", true}, {"active", true}}));
  // With its tokens gone the first account is still saved, so selecting it gives "signin_required"
  // and not "account". The refusal must also leave "second" active.
  change_state([](State& state) { state.accounts.at(0).tokens.reset(); });
  EXPECT_EQ(select_chatgpt_account(sessions, account.id).error(), chatgpt_error("signin_required"));
  EXPECT_EQ(chatgpt_provider_status(sessions).value()["activeAccount"], "second");
}

TEST_F(StatusTest, SignOutRevokesAndKeepsTheAccountSignedOut) {
  // Without an id the active account is the one signed out.
  const Json status = sign_out_chatgpt(sessions, std::nullopt).value();
  EXPECT_EQ(status["remoteRevocation"], "confirmed");
  EXPECT_FALSE(status.contains("notice"));
  EXPECT_EQ(status["signedIn"], false);
  EXPECT_TRUE(status["activeAccount"].is_null());
  EXPECT_EQ(status["accounts"][0]["signedIn"], false);
  EXPECT_EQ(fake.requests("/api/accounts/oauth/revoke").size(), 1u);
  // The entry itself stays with its label. Its disabled flag, set during the revocation, must be
  // cleared again by the second step.
  const Account after = stored();
  EXPECT_FALSE(after.tokens.has_value());
  EXPECT_FALSE(after.disabled);
  EXPECT_EQ(after.label, account.label);
}

TEST_F(StatusTest, UnconfirmedRevocationStillSignsOutLocally) {
  // Two failures are scripted because the revocation is tried twice. After a single 503 the second
  // post would get the fake's normal answer and be confirmed.
  fake.control({{"script", {{"POST /api/accounts/oauth/revoke", Json::array({Json{{"status", 503}}, Json{{"status", 503}}})}}}});
  const Json status = sign_out_chatgpt(sessions, account.id).value();
  EXPECT_EQ(status["remoteRevocation"], "unknown");
  EXPECT_EQ(status["notice"], kRevocationNotice);
  EXPECT_EQ(status["accounts"][0]["signedIn"], false);
  EXPECT_TRUE(status["activeAccount"].is_null());
}

TEST_F(StatusTest, SigningOutAnotherAccountLeavesTheActiveOne) {
  add_second_account();
  // The signed-out account is not the active one, so neither activeAccount nor the overall
  // signedIn may change.
  const Json status = sign_out_chatgpt(sessions, "second").value();
  EXPECT_EQ(status["activeAccount"], account.id);
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["accounts"][1]["signedIn"], false);
  EXPECT_EQ(sign_out_chatgpt(sessions, "unknown").error(), chatgpt_error("account"));
}

TEST_F(StatusTest, WhileTheRevocationRunsTheAccountIsOutAndCannotBeSignedInAgain) {
  // "hold" keeps the fake from answering until "revoke" is released, which freezes the sign-out
  // between its two locked steps.
  fake.control({{"script", {{"POST /api/accounts/oauth/revoke", Json::array({Json{{"hold", "revoke"}, {"status", 200}}})}}}});
  // The sign-out blocks on the held answer and so needs its own thread. Once the loop below sees
  // the request, the first step has been saved, because the post comes after it.
  std::thread signing_out([&] { EXPECT_EQ(sign_out_chatgpt(sessions, std::nullopt).value()["remoteRevocation"], "confirmed"); });
  while (fake.requests("/api/accounts/oauth/revoke").empty()) ::usleep(10'000);
  const Json during = chatgpt_provider_status(sessions).value();
  EXPECT_EQ(during["accounts"][0]["signedIn"], false);
  EXPECT_EQ(during["signedIn"], false);
  // The account is disabled but still has its tokens at this point: a new sign-in for it is turned
  // away as "busy", and selecting it as signed out.
  EXPECT_EQ(start_chatgpt_signin(sessions, account.id).error(), chatgpt_error("busy"));
  EXPECT_EQ(select_chatgpt_account(sessions, account.id).error(), chatgpt_error("signin_required"));
  // The release lets the thread finish, and its own check for "confirmed" runs before the join
  // returns.
  fake.control({{"release", "revoke"}});
  signing_out.join();
}

TEST_F(StatusTest, SignOutWithNothingToRevokeStillEndsAPendingSignin) {
  // With no active account and no id given, the sign-out has no target, which leaves only the
  // pending sign-in to end.
  change_state([](State& state) { state.active.reset(); });
  start_chatgpt_signin(sessions, std::nullopt).value();
  const std::size_t revocations = fake.requests("/api/accounts/oauth/revoke").size();
  const Json status = sign_out_chatgpt(sessions, std::nullopt).value();
  // No request was sent, yet the answer is "confirmed", since no token was left to revoke.
  EXPECT_EQ(status["remoteRevocation"], "confirmed");
  EXPECT_EQ(status["signinState"], "cancelled");
  EXPECT_EQ(fake.requests("/api/accounts/oauth/revoke").size(), revocations);
  EXPECT_EQ(stored(), account);  // nothing was done to the account that is not active
}

}  // namespace
}  // namespace elvast::chatgpt
