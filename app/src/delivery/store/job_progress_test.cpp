/*
 * Runs the job write operations against a real store: insertion, progress and activity updates,
 * ending, release and the interruption of orphaned jobs. The store tests write through the
 * operation, then read the row back with get_job or the log with job_events_after, since many
 * operations change both. Column values that these tests do not reach through an operation, such
 * as a runner_pid or a broken activity text, are set with raw SQL; where that SQL has no WHERE it
 * changes the whole jobs table, so such a test keeps to one job. close_activity works on plain
 * JSON and is tested without a store.
 */
#include "delivery/store/job_progress.h"

#include <gtest/gtest.h>

#include "db/db_query.h"
#include "delivery/store/job_events.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

// Reads from cursor 0, so the kinds come oldest first. value() throws on a failed read, which
// fails the test instead of passing for an empty log.
std::vector<std::string> event_kinds(DeliveryStore& store, const std::string& job_id) {
  std::vector<std::string> kinds;
  const JobEvents read = job_events_after(store, job_id, 0, 1000).value();
  for (const Json& event : read.events) kinds.push_back(event["kind"]);
  return kinds;
}

TEST_F(DeliveryStoreTest, InsertingUnderAReservedIdIsIdempotentForTheSameRequest) {
  JobInsert insert = create_request();
  insert.name = "Timer";
  auto first = insert_job(*store_, insert, "job_aaaaaaaaaaaaaaaaaaaaaaaa");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["state"], "queued");
  EXPECT_EQ((*first)["phase"], "queued");
  EXPECT_EQ((*first)["message"], "Waiting for the runner.");
  // The same id with the same request gives back the stored job: createdAt does not move and the
  // log still holds a single `created` event, so a repeated insert leaves no trace.
  auto second = insert_job(*store_, insert, "job_aaaaaaaaaaaaaaaaaaaaaaaa");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["createdAt"], (*first)["createdAt"]);
  EXPECT_EQ(event_kinds(*store_, "job_aaaaaaaaaaaaaaaaaaaaaaaa"), std::vector<std::string>{"created"});
  auto created = job_events_after(*store_, "job_aaaaaaaaaaaaaaaaaaaaaaaa", 0, 1)->events[0];
  EXPECT_EQ(created["data"], (Json{{"kind", "create"}, {"state", "queued"}}));

  // The prompt counts towards what makes two requests the same, so changing it under a taken id
  // must give a 409, neither the old job nor an overwrite.
  insert.prompt = "Something else";
  EXPECT_EQ(insert_job(*store_, insert, "job_aaaaaaaaaaaaaaaaaaaaaaaa").error(),
            api_error(409, "This reserved job ID belongs to a different request."));
}

TEST_F(DeliveryStoreTest, BlockedInsertTakesTheBlockersMessage) {
  struct Case {
    Json blocker;
    std::string message;
  };
  // Only a missing message gets the fallback text. One that is present is taken as it stands, so
  // an empty string stays empty.
  for (const Case& c : std::vector<Case>{{Json{{"message", ""}}, ""},
                                         {Json{{"code", "x"}}, "Blocked before it started."},
                                         {Json{{"message", "No grant."}}, "No grant."}}) {
    JobInsert insert = create_request();
    insert.blocker = c.blocker;
    auto job = insert_new_job(*store_, insert);
    ASSERT_TRUE(job);
    EXPECT_EQ((*job)["state"], "blocked");
    EXPECT_EQ((*job)["phase"], "blocked");
    EXPECT_EQ((*job)["message"], c.message);
    EXPECT_EQ((*job)["blocker"], c.blocker);
  }
}

TEST_F(DeliveryStoreTest, ProgressStoresPendingAndMergesActivity) {
  const std::string id = queued_job();
  ASSERT_TRUE(set_job_activity(*store_, id, Json{{"attempt", {{"startedAt", "x"}}}, {"waiting", {{"for", "you"}}}}));
  // The last argument is merged by top-level key: null removes `waiting`, and `attempt` is
  // replaced as a whole, so its earlier startedAt is gone and only n=2 is left.
  ASSERT_TRUE(update_job_progress(*store_, id, "waiting-input", "agent", "Asks.", {Json{{"requestId", "r1"}}},
                                  Json{{"waiting", nullptr}, {"attempt", {{"n", 2}}}}));
  Job job = get_job(*store_, id).value();
  EXPECT_EQ(job.state, "waiting-input");
  EXPECT_EQ(job.pending, Json::array({Json{{"requestId", "r1"}}}));
  EXPECT_EQ(job.activity, (Json{{"attempt", {{"n", 2}}}}));
  // set_job_activity adds no event; the log shows just the insertion and the progress update.
  EXPECT_EQ(event_kinds(*store_, id), (std::vector<std::string>{"created", "phase"}));

  // An empty list of requests clears the stored pending value, so get_job gives no value rather
  // than an empty array.
  ASSERT_TRUE(update_job_progress(*store_, id, "running", "agent", "Goes.", {}, Json()));
  EXPECT_FALSE(get_job(*store_, id)->pending);
  // Activity text that does not parse must not block later updates: the merge starts from nothing
  // and leaves only a=1.
  sql("UPDATE jobs SET activity='not json'");
  ASSERT_TRUE(set_job_activity(*store_, id, Json{{"a", 1}}));
  EXPECT_EQ(get_job(*store_, id)->activity, (Json{{"a", 1}}));
}

TEST(ActivityClosing, AddsTheAttemptsTimeToTotals) {
  // The attempt runs from 0 s to 2.250 s, so it gets activeMs 2250, and the total goes from 500 to
  // 2750.
  Json activity{{"attempt", {{"startedAt", "2025-01-01T00:00:00.000Z"}}},
                {"totals", {{"activeMs", 500}}},
                {"waiting", true}};
  Json closed = close_activity(activity, "2025-01-01T00:00:02.250Z");
  EXPECT_EQ(closed, (Json{{"attempt", {{"activeMs", 2250}, {"endedAt", "2025-01-01T00:00:02.250Z"},
                                       {"startedAt", "2025-01-01T00:00:00.000Z"}}},
                          {"totals", {{"activeMs", 2750}}}}));
  // Without a start the times stay as they are; `waiting` goes all the same.
  Json no_start = close_activity(Json{{"attempt", Json::object()}, {"waiting", 1}}, "2025-01-01T00:00:02.250Z");
  EXPECT_EQ(no_start, (Json{{"attempt", Json::object()}}));
  // Without earlier totals the count starts at zero, so one second gives 1000.
  Json fresh_totals = close_activity(Json{{"attempt", {{"startedAt", "2025-01-01T00:00:00.000Z"}}}},
                                     "2025-01-01T00:00:01.000Z");
  EXPECT_EQ(fresh_totals["totals"], (Json{{"activeMs", 1000}}));
  // An attempt already closed is not counted again.
  EXPECT_EQ(close_activity(closed, "2025-01-01T00:00:09.000Z"), closed);
}

TEST_F(DeliveryStoreTest, AJobEndedTwiceCountsItsActiveTimeOnce) {
  const std::string id = queued_job();
  // The start time is fixed but end_job measures up to the real clock, so the total is not a known
  // number; the test checks that it is an integer and then that it stays the same.
  sql("UPDATE jobs SET state='running', activity='{\"attempt\":{\"startedAt\":\"2025-01-01T00:00:00.000Z\"}}'");
  ASSERT_TRUE(end_job(*store_, id, "canceled", "Stopped.", std::nullopt));
  const Json first = get_job(*store_, id)->activity;
  ASSERT_TRUE(first["totals"]["activeMs"].is_number_integer());
  // Both calls meet an attempt that has already been closed, and neither may add its time to the
  // totals again.
  ASSERT_TRUE(end_job(*store_, id, "canceled", "Stopped.", std::nullopt));
  ASSERT_TRUE(mark_job_released(*store_, id, "rel_1", "Demo"));
  EXPECT_EQ(get_job(*store_, id)->activity["totals"], first["totals"]);
}

TEST_F(DeliveryStoreTest, EndingAndReleasingCloseTheJob) {
  const std::string id = queued_job();
  // Sets a runner and a pending request so that the checks below can see end_job clear them.
  sql("UPDATE jobs SET state='running', runner_pid=7, pending='[{}]'");
  ASSERT_TRUE(end_job(*store_, id, "failed", "It broke.", Json{{"code", "x"}}));
  Job job = get_job(*store_, id).value();
  EXPECT_EQ(job.phase, "failed");
  EXPECT_FALSE(job.runner_pid);
  EXPECT_FALSE(job.pending);
  EXPECT_EQ(job.ended_at, job.updated_at);
  auto ended = job_events_after(*store_, id, 0, 10)->events.back();
  EXPECT_EQ(ended["data"], (Json{{"blocker", {{"code", "x"}}}, {"message", "It broke."}, {"state", "failed"}}));

  // Release is accepted on a job that has already failed, and it removes the blocker which that
  // failure left.
  ASSERT_TRUE(mark_job_released(*store_, id, "rel_1", "Demo"));
  job = get_job(*store_, id).value();
  EXPECT_EQ(job.message, "Release \u201cDemo\u201d is ready.");
  EXPECT_EQ(job.state, "released");
  EXPECT_EQ(job.release_id, "rel_1");
  EXPECT_FALSE(job.blocker);
  EXPECT_EQ(job_events_after(*store_, id, 0, 10)->events.back()["data"],
            (Json{{"name", "Demo"}, {"releaseId", "rel_1"}}));
}

TEST_F(DeliveryStoreTest, OrphanedJobsAreThoseNoLiveRunnerHolds) {
  const std::string mine = queued_job("a");
  const std::string other = queued_job("b");
  const std::string loose = queued_job("c");
  const std::string queued = queued_job("d");
  // Job a is held by runner 10, b by runner 11, c is running with no runner at all, and d stays
  // queued.
  sql("UPDATE jobs SET state='running', runner_pid=10 WHERE prompt='a';"
      "UPDATE jobs SET state='waiting-input', runner_pid=11 WHERE prompt='b';"
      "UPDATE jobs SET state='running' WHERE prompt='c';");
  // With 10 as the live runner, b and c are interrupted, which makes 2. Job d has no runner
  // either, but a queued job is not an orphan.
  EXPECT_EQ(interrupt_orphaned_jobs(*store_, 10).value(), 2);
  EXPECT_EQ(get_job(*store_, mine)->state, "running");
  EXPECT_EQ(get_job(*store_, other)->state, "interrupted");
  EXPECT_EQ(get_job(*store_, loose)->message, kOrphanedJobMessage);
  EXPECT_EQ(get_job(*store_, queued)->state, "queued");
  // With no live runner, a is orphaned too. The next call finds 0, because interrupted jobs are
  // not taken again.
  EXPECT_EQ(interrupt_orphaned_jobs(*store_, std::nullopt).value(), 1);
  EXPECT_EQ(interrupt_orphaned_jobs(*store_, std::nullopt).value(), 0);
}

}  // namespace
}  // namespace elvast::delivery
