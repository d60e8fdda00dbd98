/*
 * Runs resume, stop and answer against real stores, with the fixture's runner start faked: it
 * records the launch and writes a heartbeat instead of starting a process. Jobs are created
 * normally and then forced into a state by SQL, so each test can begin anywhere in a job's life.
 * Whether a runner counts as alive depends on its row, which the creation's launch writes and
 * runner_gone removes. Results are read from the returned JSON, the row, the events and the
 * requests left for the runner.
 */
#include "delivery/service/job_control.h"

#include <gtest/gtest.h>

#include "db/db_lock.h"
#include "delivery/service/service_test_fixture.h"
#include "delivery/store/job_events.h"
#include "delivery/store/runner_presence.h"

namespace elvast::delivery {
namespace {

class JobControlTest : public testing::DeliveryServiceTest {
 protected:
  // A job of the project put into `state` behind the operations' back.
  std::string job_in(std::string_view state, std::string_view pending = "NULL") {
    // Creating a job also brings the faked runner up if none is alive, so after this call a runner
    // is present until runner_gone.
    auto job = create_job(*delivery_, project_, Json{{"prompt", "x"}});
    EXPECT_TRUE(job);
    const std::string id = (*job)["id"];
    DbLock held = delivery_->store->lock();
    // Attempts 2, pid 9 and end time 't' are marks that show later what an operation kept or
    // cleared. The pending value is spliced into the SQL, so callers bring their own quotes and
    // the default is a real NULL.
    EXPECT_TRUE(held.connection().execute("UPDATE jobs SET state=?1, phase=?1, attempts=2, runner_pid=9, "
                                          "ended_at='t', pending=" + std::string(pending) + " WHERE id=?2",
                                          state, id));
    return id;
  }
  // ASSERT_TRUE returns from this helper only; a failure here is recorded but the calling test
  // runs on.
  void runner_gone() { ASSERT_TRUE(remove_runner_row(*delivery_->store, testing::kRunnerPid)); }
  // Takes the requests out of the store, so each call shows only those left since the one before.
  std::vector<JobRequest> requests(const std::string& id) { return take_job_requests(*delivery_->store, id).value(); }
  // back() needs a non-empty list, so call this only after something has logged an event for the
  // job.
  Json last_event(const std::string& id) {
    return job_events_after(*delivery_->store, id, 0, 1000).value().events.back();
  }
};

TEST_F(JobControlTest, ResumingQueuesAgainOrBlocksOnTheCause) {
  const std::string id = job_in("interrupted", "'[{\"requestId\":\"r\"}]'");
  // Without a live runner the resume has to launch one, which is what brings the launch count to 2
  // below.
  runner_gone();
  auto resumed = resume_job(*delivery_, project_, id);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ((*resumed)["state"], "queued");
  EXPECT_EQ((*resumed)["phase"], "queued");
  EXPECT_EQ((*resumed)["message"], "Waiting for the runner.");
  EXPECT_EQ((*resumed)["pendings"], Json::array());
  EXPECT_TRUE((*resumed)["endedAt"].is_null());
  EXPECT_EQ((*resumed)["attempts"], 2);
  EXPECT_FALSE(get_job(*delivery_->store, id)->runner_pid);
  EXPECT_EQ(last_event(id)["data"], (Json{{"state", "queued"}}));
  EXPECT_EQ(launches_.size(), 2u);  // the creation's and the resume's

  // With the grant gone the resume has no new policy to write, so the stored one must come through
  // unchanged.
  const std::string failed = job_in("failed");
  const Json policy_before = get_job(*delivery_->store, failed)->policy;
  grant_.reset();
  auto blocked = resume_job(*delivery_, project_, failed);
  ASSERT_TRUE(blocked);
  EXPECT_EQ((*blocked)["state"], "blocked");
  EXPECT_EQ((*blocked)["message"], "Direct work needs a grant for the project folders.");
  EXPECT_EQ(get_job(*delivery_->store, failed)->policy, policy_before);
  EXPECT_EQ(last_event(failed)["data"], (Json{{"state", "blocked"}}));

  // Neither a job still active or queued nor a released one may be resumed; the message names the
  // state it was found in.
  for (const char* state : {"running", "released", "queued"}) {
    const std::string other = job_in(state);
    EXPECT_EQ(resume_job(*delivery_, project_, other).error(),
              api_error(409, std::string("This job is ") + state +
                                 "; only a blocked, interrupted, failed or canceled job resumes."));
  }
  EXPECT_EQ(resume_job(*delivery_, "other-project", id).error().message, "That job is not in this project.");
}

TEST_F(JobControlTest, StoppingEndsAJobThatIsNotRunningAndAsksTheRunnerOtherwise) {
  for (const char* state : {"queued", "blocked"}) {
    const std::string id = job_in(state);
    auto stopped = stop_job(*delivery_, project_, id);
    ASSERT_TRUE(stopped);
    EXPECT_EQ((*stopped)["state"], "canceled");
    EXPECT_EQ((*stopped)["message"], "Stopped before it started.");
  }
  // The runner brought up by the creations above is still alive, so stopping leaves a request and
  // the state stays running.
  const std::string running = job_in("running");
  auto asked = stop_job(*delivery_, project_, running);
  ASSERT_TRUE(asked);
  EXPECT_EQ((*asked)["state"], "running");
  auto taken = requests(running);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].kind, "stop");
  EXPECT_EQ(taken[0].data, Json::object());

  // The same job again, now with no runner to take a request, so the row itself has to end.
  runner_gone();
  auto interrupted = stop_job(*delivery_, project_, running);
  EXPECT_EQ((*interrupted)["state"], "interrupted");
  EXPECT_EQ((*interrupted)["message"], "The runner was not going; nothing is running for this job now.");
  EXPECT_EQ(stop_job(*delivery_, project_, job_in("canceled")).error(),
            api_error(409, "This job already ended (canceled)."));
}

TEST_F(JobControlTest, AnswersAreCheckedAgainstTheJobAndWhatItWaitsFor) {
  const std::string waiting = job_in(
      "waiting-input", R"('[{"kind":"permission","requestId":"p1"},{"kind":"question","requestId":"q1"}]')");
  const std::string running = job_in("running");
  const std::string queued = job_in("queued");
  struct Case {
    std::string id;
    Json body;
    ApiError error;
  };
  // Each body breaks one rule and expects that rule's own error. The long text is 16385 bytes, one
  // over the limit; {"a"} builds a JSON array, not the object that answers must be.
  const std::vector<Case> cases = {
      {waiting, Json::array(), {400, "Send the input as a JSON object."}},
      {waiting, Json{{"text", "x"}, {"mood", 1}}, {400, "Provide requestId with a decision or answers, or text."}},
      {waiting, Json{{"text", "   "}}, {400, "Say what the agent should do next."}},
      {waiting, Json{{"text", "a" + std::string(16384, ' ')}}, {400, "Say what the agent should do next."}},
      {running, Json{{"requestId", "p1"}, {"decision", "allow"}},
       {409, "Nothing is pending; send text for the agent's next turn."}},
      {waiting, Json{{"requestId", "gone"}, {"decision", "allow"}}, {409, "That request is no longer pending."}},
      {waiting, Json{{"requestId", "p1"}, {"decision", "Allow"}}, {400, "Decide allow, allow-for-job or deny."}},
      {waiting, Json{{"requestId", "q1"}, {"answers", {"a"}}},
       {400, "Answer the questions as an object keyed by question."}},
      {queued, Json{{"text", "go"}}, {409, "This job is queued and takes no input."}},
  };
  for (const Case& c : cases) {
    auto answer = answer_job(*delivery_, project_, c.id, c.body);
    ASSERT_FALSE(answer) << c.body.dump();
    EXPECT_EQ(answer.error(), c.error) << c.body.dump();
  }
  // A refused answer must leave nothing behind for the runner to act on.
  EXPECT_TRUE(requests(waiting).empty());

  ASSERT_TRUE(answer_job(*delivery_, project_, waiting, Json{{"requestId", "q1"}, {"answers", {{"Color?", "red"}}}}));
  // Exactly 16384 bytes, the longest text accepted, and sent without a requestId although requests
  // are pending.
  ASSERT_TRUE(answer_job(*delivery_, project_, waiting, Json{{"text", std::string(16384, 'a')}}));
  ASSERT_TRUE(answer_job(*delivery_, project_, running, Json{{"text", 5}}));
  EXPECT_EQ(requests(waiting).size(), 2u);
  auto stored = requests(running);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].data, (Json{{"text", 5}}));

  runner_gone();
  // The decision is valid for p1, so the check of the answer passes and the absent runner is what
  // refuses it. The job keeps waiting and no request is stored.
  EXPECT_EQ(answer_job(*delivery_, project_, waiting, Json{{"requestId", "p1"}, {"decision", "deny"}}).error(),
            api_error(503, "The runner is not going; resume the job first."));
  EXPECT_TRUE(requests(waiting).empty());
  EXPECT_EQ(get_job(*delivery_->store, waiting)->state, "waiting-input");
}

TEST(PendingRequests, AreFoundByTheirExactId) {
  // Entries that are no object or whose id is no string are passed over without failing. Two share
  // the id "a", and the earlier one, n 1, wins.
  std::vector<Json> pending{Json("odd"), Json{{"requestId", 1}}, Json{{"requestId", "a"}, {"n", 1}},
                            Json{{"requestId", "a"}, {"n", 2}}};
  EXPECT_EQ(find_pending_request(pending, "a").value()["n"], 1);
  EXPECT_FALSE(find_pending_request(pending, "A"));
  EXPECT_FALSE(find_pending_request({}, ""));
}

}  // namespace
}  // namespace elvast::delivery
