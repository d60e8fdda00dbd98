/*
 * Checks retry_turn over the fake service: what a successful retry clears and keeps, which refusal
 * each obstacle gives, which ChatGPT account a turn gets, and what happens without delivery. The
 * tests read the turn back from the database and count runner starts, so a refusal that still
 * queued something would show.
 */
#include "chat/store/requests/turn_control.h"

#include "chat/store/requests/request_test_fixture.h"
#include "chat/store/tables/chat_turn.h"

namespace elvast::chat {
namespace {

class RetryTest : public ChatRequestTest {
 protected:
  void SetUp() override {
    ChatRequestTest::SetUp();
    conversation_ = make_conversation(1);
    // Gives the tests a Claude Code program to find; a test clears it to have the lookup fail.
    claude_ = "/usr/bin/claude";
  }
  std::expected<Json, ApiError> retry(std::string_view turn) { return retry_turn(*service_, conversation_, turn); }
  std::string state_of(std::string_view turn) { return find_turn_locked(service_->store, turn).value().state; }
  static constexpr std::string_view kChatgptA = R"({"model":{"provider":"chatgpt","accountId":"acct-a"}})";
  std::string conversation_;
};

TEST_F(RetryTest, AnEndedTurnIsQueuedAgainAndTheRunnerStarted) {
  add_turn(uid(10), conversation_, "failed");
  // Leaves the marks of an earlier run on the only turn, so the retry has something to clear:
  // runner_pid and ended_at must become null while attempts stays at 2.
  exec("UPDATE chat_turns SET attempts=2, runner_pid=77, blocker='{}', ended_at='x'");
  auto answer = retry(uid(10));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["state"], "queued");
  EXPECT_EQ((*answer)["message"], "Waiting for the agent.");
  EXPECT_EQ(count("SELECT attempts FROM chat_turns"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM chat_turns WHERE runner_pid IS NULL AND ended_at IS NULL"), 1);
  EXPECT_EQ(delivery_->runner_starts, 1);
}

TEST_F(RetryTest, RefusalsLeaveTheTurnAsItWas) {
  const std::string other = make_conversation(2);
  add_turn(uid(10), conversation_, "replied");
  add_turn(uid(11), other, "failed");
  add_turn(uid(12), conversation_, "failed", "{}", "job");
  // Turns 13 and 14 are in states that may be retried, so their refusals come from the later
  // checks: 13 from the Claude Code branch, 14 from the ChatGPT one.
  add_turn(uid(13), conversation_, "blocked");
  add_turn(uid(14), conversation_, "failed", kChatgptA);
  EXPECT_EQ(retry(uid(10)).error(),
            api_error(409, "This turn is replied; only a blocked, interrupted, failed or canceled turn is retried."));
  EXPECT_EQ(retry(uid(11)).error(), api_error(404, "That turn is not in this conversation."));
  EXPECT_EQ(retry(uid(12)).error(), api_error(409, "A job's context is a record; resume the job itself."));

  claude_.reset();
  clock_.advance(std::chrono::minutes(2));  // past the reuse of the last Claude Code lookup
  EXPECT_EQ(retry(uid(13)).error(), api_error(503, "Claude Code was not found on this computer."));
  EXPECT_EQ(retry(uid(14)).error(), api_error(503, "Connect your ChatGPT plan before retrying this turn."));
  chatgpt_->status = Json{{"signedIn", true}, {"activeAccount", "acct-b"}};
  // Signed in with an active account, the turn gets past retry_account; the refusal comes from
  // requeue_turn, because the manifest names acct-a and not acct-b.
  EXPECT_EQ(retry(uid(14)).error(),
            api_error(409, "Select the original ChatGPT account to retry this turn, or send a new message with the current "
                           "account."));
  agents_->verification_refusal = api_error(409, "The agent's preparation has changed.");
  // Claude Code is still missing here, yet this refusal wins, which shows that the preparation is
  // verified before the provider is looked at.
  EXPECT_EQ(retry(uid(13)).error(), api_error(409, "The agent's preparation has changed."));
  for (int n : {10, 13, 14}) EXPECT_NE(state_of(uid(n)), "queued") << n;
  EXPECT_EQ(delivery_->runner_starts, 0);
}

TEST_F(RetryTest, AChatgptTurnThatNeverRanTakesTheActiveAccount) {
  // The manifest names the provider but no accountId, unlike kChatgptA, so there is no original
  // account to hold the retry to.
  add_turn(uid(10), conversation_, "blocked", R"({"model":{"provider":"chatgpt"}})");
  chatgpt_->status = Json{{"signedIn", true}, {"activeAccount", "acct-b"}};
  ASSERT_TRUE(retry(uid(10)));
  const Json model = find_turn_locked(service_->store, uid(10)).value().manifest["model"];
  // The account is written into the stored manifest, not just used for this one run.
  EXPECT_EQ(model["accountId"], "acct-b");
  EXPECT_EQ(model["accountSelection"]["source"], "explicit-retry");
}

TEST_F(RetryTest, WithoutTheRunnerLinkNothingIsQueued) {
  open_service(false);
  add_turn(uid(10), conversation_, "failed");
  // Claude Code can be found in this test, so the missing delivery is the only obstacle; it must
  // be noticed before the turn is queued.
  EXPECT_EQ(retry(uid(10)).error(),
            api_error(503, "Devices on this computer is not open; nothing can run an agent here."));
  EXPECT_EQ(state_of(uid(10)), "failed");
}

}  // namespace
}  // namespace elvast::chat
