/*
 * Checks the job view and the project list against a real store. The first test pins the full set
 * of keys and the values of a new job. The second edits a Job in memory without saving it, which
 * works because job_json reads the job's fields from its argument. The last fills the table past
 * the list's limit with SQL.
 */
#include "delivery/store/job_view.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "delivery/store/job_events.h"
#include "delivery/store/runner_presence.h"
#include "delivery/store/store_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryStoreTest;

TEST_F(DeliveryStoreTest, ViewKeysComeInByteOrderWithoutEventsUnlessAsked) {
  const std::string id = queued_job();
  Job job = get_job(*store_, id).value();
  Json view = job_json(*store_, job);
  // Walking the items checks order as well as content, so a new view key must also be added here,
  // at its place in byte order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "activity", "attempts", "baseReleaseIds", "blocker",
                                            "contributionId", "createdAt", "endedAt", "id", "kind", "message", "name",
                                            "pending", "pendings", "phase", "projectId", "prompt", "releaseId",
                                            "runnerAlive", "scope", "session", "startedAt", "state", "updatedAt",
                                            "usage"}));
  EXPECT_TRUE(view["active"]);
  EXPECT_FALSE(view["runnerAlive"]);
  EXPECT_TRUE(view["pending"].is_null());
  EXPECT_EQ(view["pendings"], Json::array());
  EXPECT_TRUE(view["scope"].is_null());
  EXPECT_EQ(view["session"], (Json{{"effort", nullptr}, {"id", nullptr}, {"model", nullptr},
                                   {"permissionMode", nullptr}}));

  // The job's only event is its creation, which is not after 1: the list is empty, and the cursor
  // stays at 1 instead of falling back to 0.
  Json with_events = job_json(*store_, job, EventsRequest{.after = 1, .limit = 200});
  EXPECT_EQ(with_events["events"], Json::array());
  EXPECT_EQ(with_events["cursor"], 1);
  // The test's own pid names a process that is surely running, so the presence check cannot take
  // it for an ended one.
  ASSERT_TRUE(write_runner_heartbeat(*store_, static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(job_json(*store_, job)["runnerAlive"]);
}

TEST_F(DeliveryStoreTest, PendingAndScopeFollowTheStoredShapes) {
  Job job = get_job(*store_, queued_job()).value();
  // A lone object, not wrapped in an array, must still show as a list of one.
  job.pending = Json{{"requestId", "a"}};
  EXPECT_EQ(job_json(*store_, job)["pendings"], Json::array({job.pending.value()}));
  job.pending = Json::array({Json{{"requestId", "a"}}, Json{{"requestId", "b"}}});
  Json view = job_json(*store_, job);
  EXPECT_EQ(view["pending"]["requestId"], "a");
  EXPECT_EQ(view["pendings"].size(), 2u);

  job.policy = Json{{"allowed", {1, 2, 3}}};
  EXPECT_EQ(job_json(*store_, job)["scope"], (Json{{"allowed", 3}, {"allowedTools", nullptr}, {"folders", nullptr},
                                                   {"programs", nullptr}, {"shell", nullptr}, {"web", nullptr}}));
  // The text "all" is not a list and counts as 0, and `scratch` is not one of the copied keys.
  job.policy = Json{{"allowed", "all"}, {"shell", true}, {"scratch", "/tmp"}};
  EXPECT_EQ(job_json(*store_, job)["scope"]["allowed"], 0);
  EXPECT_EQ(job_json(*store_, job)["scope"]["shell"], true);
  EXPECT_FALSE(job_json(*store_, job)["scope"].contains("scratch"));

  for (const char* state : {"blocked", "interrupted", "failed", "canceled", "released"}) {
    job.state = state;
    EXPECT_FALSE(job_json(*store_, job)["active"]) << state;
  }
  job.state = "waiting-input";
  EXPECT_TRUE(job_json(*store_, job)["active"]);
}

TEST_F(DeliveryStoreTest, ProjectListIsTheNewest200) {
  // Makes 250 rows one second apart: row i is created i seconds after midnight, so row 250 gets
  // 00:04:10 and a higher id means a newer job.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
      "INSERT INTO jobs(id, project_id, kind, prompt, state, created_at, updated_at) "
      "SELECT printf('job_%024d', i), 'p1', 'create', 'x', 'queued', printf('2025-01-01T00:%02d:%02d.000Z', i/60, i%60),"
      " 't' FROM n");
  queued_job();  // p1 too, and newer than all of them
  // Newer than every p1 job, so it would head the list if the project filter were lost.
  sql("INSERT INTO jobs(id, project_id, kind, prompt, state, created_at, updated_at)"
      " VALUES('job_other', 'p2', 'create', 'x', 'queued', '2030-01-01T00:00:00.000Z', 't')");
  auto jobs = list_project_jobs(*store_, "p1");
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 200u);
  // The job from queued_job takes index 0, which leaves 199 places for the numbered rows: 250 down
  // to 52.
  EXPECT_EQ((*jobs)[1].id, "job_000000000000000000000250");
  EXPECT_EQ(jobs->back().id, "job_000000000000000000000052");
  EXPECT_TRUE(list_project_jobs(*store_, "p3")->empty());
}

}  // namespace
}  // namespace elvast::delivery
