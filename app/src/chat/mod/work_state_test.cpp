/*
 * Checks the exact sentence stage_report builds for jobs assembled in memory, measured against a
 * fixed present time so that step ages do not depend on the clock.
 */
#include "chat/mod/work_state.h"

#include <gtest/gtest.h>

#include "core/timestamp.h"

namespace elvast::chat {
namespace {

constexpr std::int64_t kNow = 1'767'225'600'000;  // 2026-01-01T00:00:00.000Z

// Activity and pending may be null, which stands for a job that has reported no step or has no
// list of requests.
DeliveryJob going(std::string state, Json activity, Json pending = nullptr) {
  DeliveryJob job;
  job.name = "Menu board";
  job.state = std::move(state);
  job.activity = std::move(activity);
  job.pending = std::move(pending);
  return job;
}

// A negative age puts the step after kNow. Members of extra are merged last, so they add to the
// defaults or replace them.
Json step_ago(std::int64_t age_ms, Json extra = Json::object()) {
  Json activity = {{"stage", "verify"}, {"lastStep", "Run checks"}, {"lastStepAt", format_timestamp(kNow - age_ms)}};
  activity.update(extra);
  return activity;
}

TEST(StageReport, SaysTheStageTheLastStepHowLongAgoAndTheAttempt) {
  struct Case {
    DeliveryJob job;
    bool runner_alive;
    const char* report;
  };
  // The first three ages sit at the minute borders: 179,999 ms is still 2 minutes, 60,000 ms is
  // exactly 1, and 59,999 ms is under one. Attempt 1 and the non-integer 2.0 add nothing, and
  // "yesterday" drops the age but keeps the step. A stopped runner is mentioned for the queued job
  // but not for the waiting one.
  const Case cases[] = {
      {going("running", step_ago(179'999, {{"attempt", {{"number", 2}}}})), true,
       "\u201cMenu board\u201d: state running, stage verify, last step \u201cRun checks\u201d 2 min ago, attempt 2"},
      {going("running", step_ago(60'000)), true,
       "\u201cMenu board\u201d: state running, stage verify, last step \u201cRun checks\u201d 1 min ago"},
      {going("running", step_ago(59'999, {{"attempt", {{"number", 1}}}})), true,
       "\u201cMenu board\u201d: state running, stage verify, last step \u201cRun checks\u201d under a minute ago"},
      {going("running", step_ago(-5'000, {{"attempt", {{"number", 2.0}}}})), true,
       "\u201cMenu board\u201d: state running, stage verify, last step \u201cRun checks\u201d under a minute ago"},
      {going("running", {{"lastStep", "Build"}, {"lastStepAt", "yesterday"}}), true,
       "\u201cMenu board\u201d: state running, last step \u201cBuild\u201d"},
      {going("queued", nullptr), false,
       "\u201cMenu board\u201d: state queued, but Elvast's runner is not going, so nothing is actually running"},
      {going("waiting-input", nullptr, Json::array({1, 2, 3})), false,
       "\u201cMenu board\u201d: state waiting-input, waiting for the person to answer 3 requests"},
      {going("waiting-input", nullptr, Json::array({1})), true,
       "\u201cMenu board\u201d: state waiting-input, waiting for the person to answer 1 request"},
      {going("waiting-input", nullptr), true,
       "\u201cMenu board\u201d: state waiting-input, waiting for the person to answer 1 request"},
  };
  for (const auto& c : cases) EXPECT_EQ(stage_report(c.job, c.runner_alive, kNow), c.report);
  // A job without a name is reported as "the work", in the same quotation marks.
  DeliveryJob unnamed = going("running", nullptr);
  unnamed.name.reset();
  EXPECT_EQ(stage_report(unnamed, true, kNow), "\u201cthe work\u201d: state running");
}

}  // namespace
}  // namespace elvast::chat
