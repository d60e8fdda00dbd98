/*
 * Checks the runner helpers at their edges. The manifest cases use real files in a temporary
 * folder, the check and queue cases use plain values, and the stop and naming cases use stores
 * opened by the fixture.
 */
#include "delivery/runner/runner_helpers.h"

#include <fstream>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "corvana/store/store_test_fixture.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {
namespace {

TEST(ReleaseManifest, UnsafeOrMissingValuesFallBackToTheDefaults) {
  TempFolder folder;
  struct Case {
    const char* text;
    ReleaseManifest expected;
  };
  // A null text stands for no file at all. Wrong types, ".." and a backslash in the root fall
  // back, and "//" and "/" do so because stripping leaves them empty.
  const Case cases[] = {
      {nullptr, {}},
      {"not json", {}},
      {"[1]", {}},
      {R"({"root": 5, "entry": true})", {}},
      {R"({"root": " /dist/ ", "entry": " /app.html"})", {"dist", "app.html"}},
      {R"({"root": "a/../b", "entry": "x/../index.html"})", {}},
      {R"({"root": "dist\\out"})", {}},
      {R"({"root": "//", "entry": "/"})", {}},
  };
  for (const auto& c : cases) {
    // Each case starts without the previous case's file; removing a missing file is no error.
    std::filesystem::remove(folder / "elvast.json");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the manifest is read.
    if (c.text) std::ofstream(folder / "elvast.json") << c.text;
    EXPECT_EQ(read_release_manifest(folder.path()), c.expected) << (c.text ? c.text : "(none)");
  }
  // A link planted in place of the manifest is not followed.
  std::filesystem::remove(folder / "elvast.json");
  // The link's target is a valid manifest with a root of its own. Following the link would give
  // "dist" and fail the comparison, so the defaults show that it was not followed.
  std::ofstream(folder / "real.json") << R"({"root": "dist"})";
  std::filesystem::create_symlink(folder / "real.json", folder / "elvast.json");
  EXPECT_EQ(read_release_manifest(folder.path()), ReleaseManifest{});
}

TEST(FailedChecks, AreListedByNameAndDetailAndOnlyTrueCountsAsPassed) {
  // The third check holds the text "true" and the last is a bare number: both must count as
  // failed, and a missing name or detail must show its fallback.
  const Json checks = Json::array({Json{{"name", "a"}, {"passed", true}},
                                   Json{{"name", "b"}, {"passed", false}},
                                   Json{{"passed", "true"}, {"detail", "said so"}},
                                   Json{{"passed", false}},
                                   Json(3)});
  EXPECT_EQ(failed_check_lines(checks),
            (std::vector<std::string>{"- b: failed", "- check: said so", "- check: failed", "- check: failed"}));
  EXPECT_EQ(count_passed_checks(checks), 1u);
  EXPECT_TRUE(failed_check_lines(Json()).empty());
}

TEST(QueuedJobs, TheFirstOfAProjectThatIsNotBusyIsNext) {
  // Two jobs of the busy project stand in front, so the search must pass more than one entry to
  // reach "j3".
  const std::vector<std::pair<std::string, std::string>> queued{{"j1", "busy"}, {"j2", "busy"}, {"j3", "idle"}};
  EXPECT_EQ(next_unblocked_queued_job(queued, {"busy"}), (std::pair<std::string, std::string>{"j3", "idle"}));
  EXPECT_EQ(next_unblocked_queued_job(queued, {}), queued.front());
  EXPECT_EQ(next_unblocked_queued_job(queued, {"busy", "idle"}), std::nullopt);
}

class HelpersStoreTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    // The base comes first because the delivery store is opened inside its folder_.
    StoreTest::SetUp();
    delivery_ = open_delivery_store(folder_ / "delivery").value();
    JobInsert insert{"p1", "create", "x", std::nullopt, {}, Json(), {}, {}, {}, {}};
    job_ = insert_new_job(*delivery_, insert).value()["id"];
  }
  DeliveryStoreHandle delivery_;
  std::string job_;
};

TEST_F(HelpersStoreTest, AStopIsSeenAndEveryOtherRequestTakenWithIt) {
  ASSERT_TRUE(add_job_request(*delivery_, job_, "input", Json{{"text", "hi"}}));
  EXPECT_FALSE(check_stop_request(*delivery_, job_));
  EXPECT_TRUE(take_job_requests(*delivery_, job_)->empty()) << "the input was consumed";
  // The input is added again because the calls above consumed the first one. With the stop in
  // second place, the search has to look past the first request.
  ASSERT_TRUE(add_job_request(*delivery_, job_, "input", Json{{"text", "hi"}}));
  ASSERT_TRUE(add_job_request(*delivery_, job_, "stop", Json::object()));
  EXPECT_TRUE(check_stop_request(*delivery_, job_));
  EXPECT_TRUE(take_job_requests(*delivery_, job_)->empty());
}

TEST_F(HelpersStoreTest, ReleaseNamesAreTheJobsNameOrNumberedFromTheReleaseCount) {
  const std::string project = make_project("Timer")["id"];
  Job job;
  job.project_id = project;
  // A new project has no releases, so numbering starts at 0 + 1. Once the job has a free name,
  // that name comes back without a number.
  EXPECT_EQ(unique_release_name(store(), job).value(), "Release 1");
  job.name = "Demo";
  EXPECT_EQ(unique_release_name(store(), job).value(), "Demo");
}

}  // namespace
}  // namespace elvast::delivery
