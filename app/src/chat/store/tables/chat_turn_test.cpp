/*
 * Checks reading, showing and writing turns, together with the stop, cancel, orphan and requeue
 * operations, on a real store. Rows are put in place with `add_turn` and raw SQL, the operation
 * runs, and the turn is mostly read back from the database, so the checks see what was stored and
 * not just what a call returned. The tests use one conversation made in SetUp.
 */
#include "chat/store/tables/chat_turn.h"

#include <unistd.h>

#include <fmt/format.h>

#include "chat/store/tables/chat_test_fixture.h"
#include "chat/store/tables/turn_requests.h"
#include "platform/process_identity.h"

namespace elvast::chat {
namespace {

class TurnStoreTest : public ChatTablesTest {
 protected:
  void SetUp() override {
    // The base opens the store, so it has to run before the conversation is made.
    ChatTablesTest::SetUp();
    conversation_ = make_conversation(1);
  }
  ChatTurn turn(std::string_view id) { return find_turn_locked(chat_, id).value(); }
  std::string conversation_;
};

TEST_F(TurnStoreTest, UnreadableManifestShowsEmptyContextAndWorkWritesAFreshManifest) {
  add_turn("t", conversation_, "queued", "{broken");
  Json shown = turn_json(turn("t"));
  EXPECT_EQ(shown["work"], nullptr);
  EXPECT_EQ(shown["context"], (Json{{"agentRevision", nullptr}, {"canvasId", nullptr}, {"canvasRevision", nullptr},
                                    {"totals", nullptr}, {"sources", 0}, {"omissions", 0}}));
  EXPECT_TRUE(shown["active"]);
  // The broken text reads as null and so counts as an empty object here; what is stored afterwards
  // holds the new work alone.
  ASSERT_TRUE(set_turn_work(chat_, "t", {{"status", "proposed"}}));
  EXPECT_EQ(turn("t").manifest, (Json{{"work", {{"status", "proposed"}}}}));
  EXPECT_EQ(set_turn_work(chat_, "missing", {}).error(), api_error(404, "That turn is not in your account."));
}

TEST_F(TurnStoreTest, TurnJsonDerivesActiveAndReplyFromState) {
  for (auto [state, active] : {std::pair{"preparing", false}, {"queued", true}, {"running", true},
                               {"replied", false}, {"failed", false}}) {
    // The state doubles as the turn id, and every row carries the same reply id, so only the state
    // can explain whether it is shown.
    add_turn(state, conversation_, state, R"({"sources":[1,2],"canvasId":"c"})");
    Json shown = turn_json(turn(state));
    EXPECT_EQ(shown["active"], active) << state;
    EXPECT_EQ(shown["replyMessageId"], std::string_view(state) == "replied" ? Json("reply-id") : Json(nullptr));
    EXPECT_EQ(shown["context"]["sources"], 2);
    EXPECT_EQ(shown["context"]["canvasId"], "c");
  }
}

TEST_F(TurnStoreTest, RecentTurnsAreOldestFirstWithInsertionOrderOnTies) {
  // The ids run against the alphabet and the oldest turn goes in last, so neither sorting by id
  // nor insertion order alone would pass.
  add_turn("b", conversation_, "replied", "{}", "reply", "2026-01-01T00:00:00.000Z");
  add_turn("a", conversation_, "replied", "{}", "reply", "2026-01-01T00:00:00.000Z");
  add_turn("old", conversation_, "replied", "{}", "reply", "2025-01-01T00:00:00.000Z");
  auto ids = [&](std::int64_t limit) {
    std::vector<std::string> out;
    auto turns = memory().read([&](DbConnection& c) { return recent_conversation_turns(c, "me", conversation_, limit); });
    for (const auto& t : turns.value()) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids(50), (std::vector<std::string>{"old", "b", "a"}));
  EXPECT_EQ(ids(1), (std::vector<std::string>{"a"}));
}

TEST_F(TurnStoreTest, FinishKeepsPartialUnlessGivenAndClearsBlocker) {
  add_turn("t", conversation_, "running");
  ASSERT_TRUE(finish_turn(chat_, "t", "blocked", "No", Json{{"code", "x"}}, "so far"));
  EXPECT_EQ(turn("t").blocker, (Json{{"code", "x"}}));
  ASSERT_TRUE(finish_turn(chat_, "t", "failed", "Failed.", std::nullopt, std::nullopt));
  auto ended = turn("t");
  EXPECT_FALSE(ended.blocker);
  EXPECT_EQ(ended.partial, "so far");
  EXPECT_EQ(ended.ended_at, ended.updated_at);
  // An empty partial is a given one, unlike the absent one above, and overwrites the stored text.
  ASSERT_TRUE(finish_turn(chat_, "t", "failed", "Failed.", std::nullopt, ""));
  EXPECT_EQ(turn("t").partial, "");
  // An unknown id changes no row and is still a success; setting the work of one answers 404
  // because that has to read the manifest first.
  EXPECT_TRUE(set_turn_state(chat_, "nobody", "queued", "x"));
}

TEST_F(TurnStoreTest, DeliveryInputCountsCharactersAndKeepsUpdatedAt) {
  add_turn("t", conversation_, "recorded", R"({"delegation":{"by":"x"}})", "job");
  ASSERT_TRUE(record_delivery_input(chat_, "t", "abcdé", std::nullopt));
  auto recorded = turn("t");
  // abcdé is 6 bytes but 5 characters, and (5 + 3) / 4 gives 2.
  EXPECT_EQ(recorded.manifest["deliveryInput"], (Json{{"prompt", "abcdé"}, {"characters", 5}, {"estimatedTokens", 2},
                                                      {"submittedToProvider", false}}));
  EXPECT_EQ(recorded.manifest["delegation"], (Json{{"by", "x"}}));
  EXPECT_EQ(recorded.updated_at, "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(record_delivery_input(chat_, "t", "", Json{{"by", "y"}}));
  EXPECT_EQ(turn("t").manifest["deliveryInput"]["estimatedTokens"], 0);
  EXPECT_EQ(turn("t").manifest["delegation"], (Json{{"by", "y"}}));
}

TEST_F(TurnStoreTest, StopRequestsAreTakenOnce) {
  add_turn("t", conversation_, "running");
  ASSERT_TRUE(request_turn_stop(chat_, "t"));
  EXPECT_EQ(take_turn_requests(chat_, "t").value(), std::vector<std::string>{"stop"});
  EXPECT_TRUE(take_turn_requests(chat_, "t").value().empty());
}

TEST_F(TurnStoreTest, CancelOnlyTakesQueuedTurns) {
  add_turn("q", conversation_, "queued");
  add_turn("r", conversation_, "running");
  EXPECT_TRUE(cancel_queued_turn(chat_, "q").value());
  // A turn that is already running answers false, not an error, and is left alone.
  EXPECT_FALSE(cancel_queued_turn(chat_, "r").value());
  auto canceled = turn("q");
  EXPECT_EQ(canceled.state, "canceled");
  EXPECT_EQ(canceled.message, "Stopped before the agent answered.");
  EXPECT_TRUE(canceled.ended_at);
  EXPECT_EQ(turn("r").state, "running");
}

TEST_F(TurnStoreTest, OrphanedTurnsAreThoseNoLiveRunnerHolds) {
  add_turn("mine", conversation_, "running");
  add_turn("gone", conversation_, "running");
  add_turn("none", conversation_, "running");
  add_turn("queued", conversation_, "queued");
  // Turn mine belongs to runner 42, gone to another id, and none has no runner at all; no row has
  // a start mark. Naming 42 as the live runner leaves gone and none to interrupt.
  exec("UPDATE chat_turns SET runner_pid=42 WHERE id='mine'; UPDATE chat_turns SET runner_pid=7 WHERE id='gone';");
  EXPECT_EQ(interrupt_orphaned_turns(chat_, 42).value(), 2);
  EXPECT_EQ(turn("mine").state, "running");
  EXPECT_EQ(turn("gone").state, "interrupted");
  EXPECT_EQ(turn("gone").message, kOrphanedTurnMessage);
  EXPECT_EQ(turn("none").state, "interrupted");
  EXPECT_EQ(turn("queued").state, "queued");
  // With no live runner named, mine is interrupted as well; the repeat finds no running turn left.
  EXPECT_EQ(interrupt_orphaned_turns(chat_, std::nullopt).value(), 1);
  EXPECT_EQ(interrupt_orphaned_turns(chat_, std::nullopt).value(), 0);
}

TEST_F(TurnStoreTest, ATurnOfAnEarlierProcessGivenTheLiveRunnersIdIsOrphaned) {
  const std::int64_t me = ::getpid();
  const std::string mark = process_start_mark(me).value();
  // Keeps the mark up to its last slash and puts 0 after it, standing for an earlier process that
  // had the same id.
  const std::string earlier = mark.substr(0, mark.rfind('/') + 1) + "0";
  add_turn("mine", conversation_, "running");
  add_turn("reused", conversation_, "running");
  // Both rows hold this test's own process id and differ only in the mark, so the mark has to tell
  // them apart.
  exec(fmt::format("UPDATE chat_turns SET runner_pid={0}, runner_mark='{1}' WHERE id='mine';"
                   "UPDATE chat_turns SET runner_pid={0}, runner_mark='{2}' WHERE id='reused';",
                   me, mark, earlier));
  EXPECT_EQ(interrupt_orphaned_turns(chat_, me).value(), 1);
  EXPECT_EQ(turn("reused").state, "interrupted");
  // A live claimer keeps its turn even when the heartbeat names no runner.
  EXPECT_EQ(interrupt_orphaned_turns(chat_, std::nullopt).value(), 0);
  EXPECT_EQ(turn("mine").state, "running");
}

TEST_F(TurnStoreTest, RequeueReturnsEndedTurnsToTheQueue) {
  add_turn("b", conversation_, "blocked");
  // The text {} reads back as a blocker that is present, so its absence after the requeue shows it
  // was cleared; attempts and partial are set to show that they survive.
  exec("UPDATE chat_turns SET blocker='{}', attempts=2, partial='p' WHERE id='b'");
  ASSERT_TRUE(requeue_turn(chat_, "b", std::nullopt));
  auto queued = turn("b");
  EXPECT_EQ(queued.state, "queued");
  EXPECT_EQ(queued.message, "Waiting for the agent.");
  EXPECT_FALSE(queued.blocker);
  EXPECT_EQ(queued.attempts, 2);
  EXPECT_EQ(queued.partial, "p");
  for (auto state : {"running", "queued", "replied"}) {
    add_turn(std::string("x") + state, conversation_, state);
    EXPECT_EQ(requeue_turn(chat_, std::string("x") + state, std::nullopt).error(),
              api_error(409, "This turn is no longer available to retry."));
  }
}

TEST_F(TurnStoreTest, ARetryDropsTheWorkProposedByTheReplyThatFailed) {
  // A proposal is dropped while the member k beside it stays. Work that has started is kept.
  add_turn("proposed", conversation_, "failed", R"({"work":{"status":"proposed","proposal":{"kind":"create"}},"k":1})");
  add_turn("started", conversation_, "failed", R"({"work":{"status":"started","jobId":"j"}})");
  ASSERT_TRUE(requeue_turn(chat_, "proposed", std::nullopt));
  ASSERT_TRUE(requeue_turn(chat_, "started", std::nullopt));
  EXPECT_EQ(turn("proposed").manifest, Json({{"k", 1}}));
  EXPECT_EQ(turn("started").manifest["work"]["status"], "started");
}

TEST_F(TurnStoreTest, ChatgptRetryStaysWithItsAccount) {
  // Turn same has its account recorded, unbound has neither account nor attempts, and claimed gets
  // one attempt below with no account recorded.
  add_turn("same", conversation_, "failed", R"({"model":{"provider":"chatgpt","accountId":"A"}})");
  add_turn("unbound", conversation_, "failed", R"({"model":{"provider":"chatgpt"}})");
  add_turn("claimed", conversation_, "failed", R"({"model":{"provider":"chatgpt"}})");
  exec("UPDATE chat_turns SET attempts=1 WHERE id='claimed'");
  // No current account gives 503 and a different one 409; the turn stays failed, so the retry with
  // A can still succeed.
  EXPECT_EQ(requeue_turn(chat_, "same", std::nullopt).error().status, 503);
  EXPECT_EQ(requeue_turn(chat_, "same", "B").error().status, 409);
  EXPECT_EQ(turn("same").state, "failed");
  ASSERT_TRUE(requeue_turn(chat_, "same", "A"));
  EXPECT_EQ(turn("same").manifest, (Json{{"model", {{"provider", "chatgpt"}, {"accountId", "A"}}}}));
  // After an attempt with no recorded account there is nothing to compare A with, so the retry is
  // refused.
  EXPECT_EQ(requeue_turn(chat_, "claimed", "A").error(),
            api_error(409, "This earlier attempt has no recorded ChatGPT account. Send a new message with the current account."));
  // With no attempt made yet there is nothing to match: the turn is bound to A, and the manifest
  // notes that a retry chose it.
  ASSERT_TRUE(requeue_turn(chat_, "unbound", "A"));
  auto model = turn("unbound").manifest["model"];
  EXPECT_EQ(model["accountId"], "A");
  EXPECT_EQ(model["accountSelection"]["source"], "explicit-retry");
}

}  // namespace
}  // namespace elvast::chat
