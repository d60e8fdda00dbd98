/*
 * Checks how runs are queued, answered, refused, looked up and listed, on the store of the
 * CurationTest fixture and with kNow as the clock. The tests record activity or leave the store
 * empty, start runs, and compare the returned run, the stored key, the run count or the schedule's
 * times. The background runner plays no part: a helper writes end states straight into the table,
 * and other results of a run are set with SQL.
 */
#include "curation/curation_run.h"

#include <gtest/gtest.h>

#include "curation/curation_test_support.h"

namespace elvast::curation {
namespace {

using testing::CurationTest;
using testing::kMinute;
using testing::kNow;

class CurationRunTest : public CurationTest {
 protected:
  // Three events and two messages of this account, and some of another.
  void record_activity() {
    // Event numbers run across accounts: these get 1 to 3, the other account's gets 4, and an
    // event added later gets 5.
    event("r1");
    event("r2");
    event("r1");
    event("x1", R"({"kind":"person"})", "{}", "other");
    conversation("c1", "Plans");
    participant("p1", "c1", "person", "me");
    message("m1", "c1", "p1", "hello");
    message("m2", "c1", "p1", "again");
    conversation("c9", "Theirs", "other");
    // Belongs to the other account's conversation, so it must not raise chat_upto above 2.
    message("m9", "c9", "p9", "not ours");
  }

  // A failed start is reported as a failed expectation and gives a blank run, so the calling test
  // goes on without reading a missing value.
  CurationRun start(std::string_view trigger, std::int64_t now_ms = kNow) {
    auto run = start_curation_run(*store_, "agent-1", trigger, std::nullopt, std::nullopt, now_ms);
    EXPECT_TRUE(run) << run.error().message;
    return run.value_or(CurationRun{});
  }

  // Takes the runner's place. A state other than queued or running lets a manual start queue the
  // same range again.
  void end(const CurationRun& run, std::string_view state) {
    auto lock = store_->lock();
    ASSERT_TRUE(lock.connection().execute("UPDATE curation_runs SET state=? WHERE id=?", state, run.id));
  }

  // The key is not a field of CurationRun, so it is read from the table.
  std::string key_of(const CurationRun& run) {
    auto lock = store_->lock();
    auto statement = lock.connection().prepare("SELECT processing_key FROM curation_runs WHERE id=?");
    EXPECT_TRUE(statement && statement->bind_all(run.id) && *statement->step());
    return statement->row().text(0).value_or("");
  }

  std::int64_t run_count() {
    auto lock = store_->lock();
    auto statement = lock.connection().prepare("SELECT count(*) FROM curation_runs");
    EXPECT_TRUE(statement && *statement->step());
    return statement->row().integer(0).value_or(-1);
  }
};

TEST_F(CurationRunTest, FirstManualRunCoversEverythingAndMovesTheSchedule) {
  record_activity();
  // The row has to exist before the start, which updates a schedule but does not make one.
  schedule(kNow - 60 * kMinute);
  const CurationRun run = start("manual");
  EXPECT_EQ(run.id.size(), 32u);
  EXPECT_EQ(run.state, "queued");
  EXPECT_EQ(run.message, "Waiting for the runner.");
  EXPECT_EQ(run.trigger, "manual");
  // Without a cursor both spans begin at 0, and the other account's event 4 stays out, so the
  // upper end is 3.
  EXPECT_EQ((std::array{run.memory_after, run.memory_upto, run.chat_after, run.chat_upto}), (std::array<std::int64_t, 4>{0, 3, 0, 2}));
  EXPECT_EQ(key_of(run), "me:agent-1:curation-1:0-3:0-2");
  EXPECT_EQ(run.created_at, "2025-03-07T09:00:00.000Z");
  const Json after = schedule();
  EXPECT_EQ(after.at("lastRunAt"), "2025-03-07T09:00:00.000Z");
  // Fifteen minutes from the run at 09:00, not from the earlier due time.
  EXPECT_EQ(after.at("nextDueAt"), "2025-03-07T09:15:00.000Z");
}

TEST_F(CurationRunTest, ManualRunsAndTheRangesTheyShare) {
  const CurationRun empty = start("manual");  // nothing recorded: still queued
  EXPECT_EQ(key_of(empty), "me:agent-1:curation-1:0-0:0-0");

  schedule();
  // Taken before the repeated start, to show that a start answered with an existing run leaves the
  // schedule alone.
  const Json times = schedule();
  const CurationRun again = start("manual", kNow + 5 * kMinute);
  EXPECT_EQ(again.id, empty.id);  // queued over the same range: the same run
  EXPECT_EQ(schedule(), times);

  end(empty, "done");
  const CurationRun after_done = start("manual");
  EXPECT_NE(after_done.id, empty.id);
  // The bare key still belongs to the finished run, so the new one carries its own id at the end.
  EXPECT_EQ(key_of(after_done), "me:agent-1:curation-1:0-0:0-0:" + after_done.id);
  EXPECT_EQ(run_count(), 2);
}

TEST_F(CurationRunTest, ScheduledStartsNeedSomethingNewAndNeverRepeatARange) {
  schedule();
  auto nothing = start_curation_run(*store_, "agent-1", "schedule", std::nullopt, std::nullopt, kNow);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), api_error(204, "Nothing new to review."));
  EXPECT_EQ(run_count(), 0);
  EXPECT_EQ(schedule().at("lastRunAt"), nullptr);

  record_activity();
  const CurationRun first = start("schedule");
  end(first, "failed");
  const Json times = schedule();
  // Another trigger over the same range, 0-3 and 0-2: the failed run comes back, since neither
  // scheduled trigger repeats a finished range.
  const CurationRun answered = start("catch-up", kNow + 30 * kMinute);
  EXPECT_EQ(answered.id, first.id);
  EXPECT_EQ(answered.state, "failed");
  EXPECT_EQ(schedule(), times);

  event("r3");  // something new widens the range (event numbers count every account's events)
  // The cursor has not moved, so the range grows from 0-3 to 0-5 instead of starting at 3, and the
  // changed key lets a new run in.
  const CurationRun wider = start("schedule", kNow + 31 * kMinute);
  EXPECT_NE(wider.id, first.id);
  EXPECT_EQ(wider.memory_upto, 5);
  EXPECT_EQ(wider.memory_after, 0);
}

TEST_F(CurationRunTest, RangesStartAtTheCursor) {
  record_activity();
  // Event 2 and message 1 count as reviewed, which leaves event 3 and message 2.
  exec("INSERT INTO curation_cursor(account_id,memory_seq,chat_seq,updated_at) VALUES ('me',2,1,'t')");
  const CurationRun run = start("schedule");
  EXPECT_EQ((std::array{run.memory_after, run.memory_upto, run.chat_after, run.chat_upto}), (std::array<std::int64_t, 4>{2, 3, 1, 2}));
}

TEST_F(CurationRunTest, RunJsonListingAndLookup) {
  const CurationRun run = start_curation_run(*store_, "agent-1", "manual", "gpt-5", std::nullopt, kNow).value();
  // Broken outputs must read as {} without failing the row, and 's' shows that times pass through
  // as stored text.
  exec("UPDATE curation_runs SET outputs='{not json',usage='{\"tokens\":5}',attempts=2,started_at='s' WHERE id='" + run.id + "'");
  const CurationRun read = get_curation_run(*store_, run.id).value();
  EXPECT_EQ(curation_run_json(read),
            (Json{{"id", run.id},
                  {"curatorId", "agent-1"},
                  {"trigger", "manual"},
                  {"state", "queued"},
                  {"message", "Waiting for the runner."},
                  {"evidence", {{"memoryEvents", {0, 0}}, {"chatMessages", {0, 0}}}},
                  {"model", "gpt-5"},
                  {"effort", nullptr},
                  {"outputs", Json::object()},
                  {"usage", {{"tokens", 5}}},
                  {"attempts", 2},
                  {"createdAt", "2025-03-07T09:00:00.000Z"},
                  {"startedAt", "s"},
                  {"endedAt", nullptr}}));
  EXPECT_TRUE(curation_run_json(read).dump().starts_with(R"({"attempts":2,"createdAt":)"));

  exec("INSERT INTO curation_runs(id,account_id,curator_id,processing_key,trigger,state,memory_after,memory_upto,"
       "chat_after,chat_upto,created_at,updated_at) VALUES ('theirs','other','a','k','manual','queued',0,0,0,0,'t','t')");
  // Another account's run and a missing one must give the same answer.
  EXPECT_EQ(get_curation_run(*store_, "theirs").error(), api_error(404, "That review is not recorded."));
  EXPECT_EQ(get_curation_run(*store_, "missing").error(), api_error(404, "That review is not recorded."));
}

TEST_F(CurationRunTest, ListingShowsTheTwentyNewestFirst) {
  for (int i = 0; i < 25; ++i) {
    const CurationRun run = start("manual", kNow + i * kMinute);
    // Left queued, the first run would answer every later start and the list would hold one entry.
    end(run, "done");
  }
  const Json runs = list_curation_runs(*store_).value();
  ASSERT_EQ(runs.size(), 20u);
  // The starts fall on 09:00 to 09:24; the newest 20 run from 09:24 down to 09:05, so the first
  // five drop out.
  EXPECT_EQ(runs.front().at("createdAt"), "2025-03-07T09:24:00.000Z");
  EXPECT_EQ(runs.back().at("createdAt"), "2025-03-07T09:05:00.000Z");
}

}  // namespace
}  // namespace elvast::curation
