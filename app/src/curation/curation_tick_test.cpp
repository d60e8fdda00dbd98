/*
 * Runs ticks against a real store, with the agent, the connection status and the runner played by
 * plain fields a test can set. After a tick the tests look at three things: the runs queued, the
 * due time in the schedule and how often the runner was started. Most tests call the tick directly
 * with a chosen time; the last one runs the scheduler's thread on a manual clock.
 */
#include "curation/curation_tick.h"

#include <gtest/gtest.h>

#include <thread>

#include "curation/curation_run.h"
#include "curation/curation_test_support.h"

namespace elvast::curation {
namespace {

using testing::CurationTest;
using testing::kMinute;
using testing::kNow;

// Stands in for the chat service, its agents and the background runner.
struct FakeCollaborators {
  // The defaults let a due review go all the way: agent present, signed in, and a linked runner
  // that is not alive but may be started.
  std::optional<std::string> main_agent = "agent-1";
  Json chatgpt = {{"signedIn", true}};
  bool linked = true;
  bool may_start = true;
  bool alive = false;
  int starts = 0;
  // Counted in main_agent_id, the first service a tick calls, so it rises even for ticks that
  // queue nothing.
  int ticks_seen = 0;
};

class CurationTickTest : public CurationTest {
 protected:
  // linked and may_start are read while the services are built, since they decide which functions
  // exist at all. The other fields are read when a function is called, so they can change later.
  CurationTickServices services() {
    CurationTickServices services;
    services.store = store_;
    services.main_agent_id = [this]() -> std::expected<std::optional<std::string>, ApiError> {
      ++fake_.ticks_seen;
      return fake_.main_agent;
    };
    services.chatgpt_status = [this] { return fake_.chatgpt; };
    if (fake_.linked) services.runner_alive = [this] { return fake_.alive; };
    if (fake_.may_start) services.start_runner = [this] { ++fake_.starts; };
    return services;
  }

  void tick(std::int64_t now_ms) { curation_schedule_tick(services(), now_ms); }

  // Keeps the order of the list, newest run first. A failed read throws from value().
  std::vector<CurationRun> runs() {
    std::vector<CurationRun> found;
    const Json listed = list_curation_runs(*store_).value();
    for (const auto& json : listed) found.push_back(get_curation_run(*store_, json.at("id").get<std::string>()).value());
    return found;
  }

  // Writes the column directly, since an update of the schedule offers no way to choose the due
  // time. JSON null becomes SQL NULL.
  void set_next_due(const Json& value) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute("UPDATE curation_schedule SET next_due_at=?",
                                          value.is_null() ? std::optional<std::string>() : std::optional(value.get<std::string>())));
  }

  FakeCollaborators fake_;
};

TEST_F(CurationTickTest, FirstTickMakesTheRowAndQueuesNothing) {
  // With an event waiting, an empty list of runs can only come from the due time, not from having
  // nothing to review.
  event("r1");
  tick(kNow);
  EXPECT_EQ(schedule().at("nextDueAt"), "2025-03-07T09:15:00.000Z");
  EXPECT_TRUE(runs().empty());
}

TEST_F(CurationTickTest, NothingHappensWithoutSignInMainAgentOrSwitch) {
  event("r1");
  schedule();
  // Long overdue, so in each case below the one missing condition is all that holds the review
  // back.
  set_next_due("2020-01-01T00:00:00.000Z");
  const Json before = schedule();
  auto untouched = [&](std::string_view why) {
    tick(kNow);
    EXPECT_TRUE(runs().empty()) << why;
    // An equal schedule shows that the tick did not postpone the review either.
    EXPECT_EQ(schedule(), before) << why;
    EXPECT_EQ(fake_.starts, 0) << why;
  };
  fake_.chatgpt = {{"signedIn", "true"}};
  untouched("signedIn is not the value true");
  fake_.chatgpt = nullptr;
  untouched("ChatGPT status unreadable");
  fake_.chatgpt = {{"signedIn", true}};
  fake_.main_agent = std::nullopt;
  untouched("no main agent");
  fake_.main_agent = "agent-1";
  exec("UPDATE curation_schedule SET enabled=0");
  // Taken anew, because before still has the switch on.
  const Json off = schedule();
  tick(kNow);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(schedule(), off);
}

TEST_F(CurationTickTest, DueReviewIsQueuedOnceAndWakesTheRunner) {
  schedule();
  event("r1");
  tick(kNow + 15 * kMinute - 1000);  // one second early
  EXPECT_TRUE(runs().empty());
  tick(kNow + 15 * kMinute);
  auto queued = runs();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].trigger, "schedule");
  EXPECT_EQ(queued[0].curator_id, "agent-1");
  EXPECT_EQ(fake_.starts, 1);
  // The next due time is one interval after the tick, 09:15 plus 15 minutes.
  EXPECT_EQ(schedule().at("nextDueAt"), "2025-03-07T09:30:00.000Z");
  tick(kNow + 16 * kMinute);  // not due again for an interval
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(CurationTickTest, MissedReviewIsACatchUpOnce) {
  ASSERT_TRUE(update_curation_schedule(*store_, {{"everyMinutes", 10}, {"model", "gpt-5"}, {"effort", "low"}}, kNow));
  event("r1");
  // Due at 09:10; at 09:25 it is overdue by exactly interval plus five minutes: still "schedule".
  tick(kNow + 25 * kMinute);
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].trigger, "schedule");
  EXPECT_EQ(runs()[0].model, "gpt-5");
  EXPECT_EQ(runs()[0].effort, "low");

  // A new event makes a new range; without it the tick would be answered with the earlier run.
  event("r2");
  tick(kNow + 60 * kMinute);  // due at 09:35, overdue by 25 minutes
  auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].trigger, "catch-up");
  // Counted from the tick at 10:00, so the intervals missed since 09:35 are not made up one by
  // one.
  EXPECT_EQ(schedule().at("nextDueAt"), "2025-03-07T10:10:00.000Z");
}

TEST_F(CurationTickTest, NothingNewPostponesByOneInterval) {
  schedule();
  set_next_due(nullptr);  // null counts as due
  // No event was recorded, so the due review finds nothing new and moves to 09:15 without waking
  // the runner.
  tick(kNow);
  EXPECT_TRUE(runs().empty());
  EXPECT_EQ(schedule().at("nextDueAt"), "2025-03-07T09:15:00.000Z");
  EXPECT_EQ(fake_.starts, 0);
}

TEST_F(CurationTickTest, UnchangedRangeAnswersTheEarlierRunAndOnlyWakesTheRunner) {
  schedule();
  event("r1");
  set_next_due(nullptr);
  tick(kNow);
  ASSERT_EQ(runs().size(), 1u);
  // No event has come since the first tick, so the second one asks for the same range and gets
  // this failed run back, not a new one.
  exec("UPDATE curation_runs SET state='failed'");
  set_next_due(nullptr);
  const Json times = schedule();
  // The first tick has already started the runner once.
  fake_.starts = 0;
  tick(kNow + kMinute);
  EXPECT_EQ(runs().size(), 1u);
  // The due time is still null: being answered with an earlier run does not move it.
  EXPECT_EQ(schedule(), times);
  EXPECT_EQ(fake_.starts, 1);
}

TEST_F(CurationTickTest, TheRunnerIsStartedOnlyWhenLinkedStaleAndAllowed) {
  struct Case {
    bool linked, alive, may_start;
    int starts;
  };
  for (auto c : {Case{true, false, true, 1}, Case{true, true, true, 0}, Case{false, false, true, 0},
                 Case{true, false, false, 0}}) {
    // Replacing the whole object also sets starts back to 0 for each case.
    fake_ = FakeCollaborators{.linked = c.linked, .may_start = c.may_start, .alive = c.alive};
    schedule();
    set_next_due(nullptr);
    // starts is 0 here, so the number of runs so far is what tells the record names apart.
    event("r" + std::to_string(fake_.starts) + std::to_string(runs().size()));
    tick(kNow);
    EXPECT_EQ(fake_.starts, c.starts) << c.linked << c.alive << c.may_start;
  }
}

TEST_F(CurationTickTest, SchedulerTicksEveryFortyFiveSecondsOnItsClock) {
  ManualClock clock;
  auto scheduler = start_curation_scheduler(services(), clock);
  ASSERT_TRUE(scheduler) << scheduler.error();
  // Waits until the thread sleeps on the clock. No tick has run by then, as the first comes after
  // a full period.
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  EXPECT_EQ(fake_.ticks_seen, 0);
  clock.advance(std::chrono::seconds(45));
  // The second sleep begins after the tick has ended, so the count can be read.
  ASSERT_TRUE(clock.wait_for_sleeps(2));
  EXPECT_EQ(fake_.ticks_seen, 1);
  clock.advance(std::chrono::seconds(44));
  EXPECT_EQ(fake_.ticks_seen, 1);
  // Its owner lets it go in the middle of a wait: no tick follows.
  *scheduler = std::jthread();
  EXPECT_EQ(fake_.ticks_seen, 1);
}

}  // namespace
}  // namespace elvast::curation
