/*
 * Runs create_job, start_runner_for and open_delivery against a real store in a temporary folder,
 * with the grant, the program lookup and the runner launch supplied by the fixture. Tests set
 * grant_, claude_ or runner_comes_up_ before a call, then read the returned view, the store and
 * the recorded launches_. Together they fix the order of the checks, the split between refused and
 * blocked requests, and when a runner is started.
 */
#include "delivery/service/delivery_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "delivery/service/service_test_fixture.h"
#include "delivery/store/job_events.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryServiceTest;

// Several bodies break more than one rule, and the expected answer shows which check comes first.
// An empty object, for instance, has an acceptable default kind and therefore fails on its prompt.
TEST_F(DeliveryServiceTest, RequestsAreCheckedInOrder) {
  // "Demo" is there for the name clash, which the case "DEMO" must hit despite its different case.
  // The second release lets a variation be given two bases that both exist.
  release_of_project("rel_a", "Demo");
  release_of_project("rel_b");
  struct Case {
    Json body;
    ApiError error;
  };
  // One byte over the prompt limit of 16384.
  const std::string long_prompt(16385, 'p');
  const std::vector<Case> cases = {
      {Json::array(), {400, "Send the job as a JSON object."}},
      {Json::object(), {400, "Describe the application or the change."}},
      {Json{{"kind", "Remix"}, {"extra", 1}}, {400, "Provide only kind, prompt, baseReleaseIds, name, model and effort."}},
      {Json{{"kind", "Create"}, {"prompt", "x"}},
       {400, "A job creates an application, makes a variation of a release, or combines releases."}},
      {Json{{"prompt", "   \n "}}, {400, "Describe the application or the change."}},
      {Json{{"prompt", long_prompt}}, {400, "Describe the application or the change."}},
      {Json{{"kind", "combine"}, {"prompt", "x"}, {"baseReleaseIds", {"rel_a"}}},
       {400, "Combining takes at least two releases."}},
      {Json{{"prompt", "x"}, {"baseReleaseIds", {"rel_a"}}}, {400, "Creating from scratch starts from no release."}},
      {Json{{"kind", "variation"}, {"prompt", "x"}, {"baseReleaseIds", {"rel_a", "rel_b"}}},
       {400, "A variation starts from exactly one release."}},
      {Json{{"kind", "combine"}, {"prompt", "x"}, {"baseReleaseIds", {"rel_a", "rel_a"}}},
       {400, "Choose each release once."}},
      {Json{{"kind", "combine"}, {"prompt", "x"}, {"baseReleaseIds", {"rel_a", "rel_z"}}},
       {404, "That release is not in this project."}},
      {Json{{"prompt", "x"}, {"name", "   "}}, {400, "Name the release in up to 80 characters."}},
      {Json{{"prompt", "x"}, {"name", 5}}, {400, "Name the release in up to 80 characters."}},
      {Json{{"prompt", "x"}, {"name", "DEMO"}}, {409, "A release with this name already exists in the project."}},
      {Json{{"prompt", "x"}, {"effort", "High"}}, {400, "Effort is low, medium, high, xhigh or max."}},
  };
  for (const Case& c : cases) {
    auto job = create_job(*delivery_, project_, c.body);
    ASSERT_FALSE(job) << c.body.dump();
    EXPECT_EQ(job.error(), c.error) << c.body.dump();
  }
  // The body is valid and names no base release, so the 404 comes from the project lookup.
  EXPECT_EQ(create_job(*delivery_, "no-such-project", Json{{"prompt", "x"}}).error().status, 404);
  // A refused request must leave no trace: no launch, and no job in the store.
  EXPECT_TRUE(launches_.empty());
  EXPECT_FALSE(has_active_jobs(*delivery_->store));
}

TEST_F(DeliveryServiceTest, AQueuedJobCarriesTheGrantsAccessAndStartsTheRunnerOnce) {
  release_of_project("rel_a");
  // Added to the fixture's programs because it is one of the two that turn on shell access.
  grant_->programs.push_back("powershell");
  // Mixes values that are cleaned up with values that are ignored: the prompt is trimmed, the 7 is
  // skipped so that one base remains, and the nulls count as not given.
  Json body{{"kind", "variation"}, {"prompt", "  Add a pause button  "}, {"baseReleaseIds", {7, "rel_a"}},
            {"name", nullptr}, {"model", "claude-opus-4.1"}, {"effort", nullptr}};
  auto job = create_job(*delivery_, project_, body);
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ((*job)["state"], "queued");
  EXPECT_EQ((*job)["prompt"], "Add a pause button");
  EXPECT_EQ((*job)["baseReleaseIds"], Json::array({"rel_a"}));
  EXPECT_TRUE((*job)["name"].is_null());
  EXPECT_EQ((*job)["session"]["model"], "claude-opus-4.1");
  EXPECT_TRUE((*job)["session"]["effort"].is_null());
  // claude is in the grant but not in the scope, since it is the condition for the job and not one
  // of its programs.
  EXPECT_EQ((*job)["scope"]["programs"], Json::array({"node", "npm", "powershell"}));
  EXPECT_EQ((*job)["scope"]["shell"], true);
  EXPECT_EQ((*job)["scope"]["web"], true);
  // The folder the grant lookup was asked about, which must be the projects' work folder.
  EXPECT_EQ(looked_up_, root() / "work");
  // Read back from the store to show that the path found at creation is kept with the job.
  Job stored = get_job(*delivery_->store, (*job)["id"].get<std::string>()).value();
  EXPECT_EQ(stored.claude_exe, "/opt/claude/bin/claude");
  // Asserted, not just expected, because the lines below index the first launch.
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].program, "/opt/elvast/elvast");
  EXPECT_EQ(launches_[0].data_folder, folder_.path());
  EXPECT_EQ(launches_[0].log_file, folder_ / "delivery" / "runner.log");

  // With the runner alive nothing more is started; bad models are dropped.
  auto second = create_job(*delivery_, project_, Json{{"prompt", "Again"}, {"model", "with space"}});
  ASSERT_TRUE(second);
  EXPECT_TRUE((*second)["session"]["model"].is_null());
  // Still one: the first job's runner counts as alive, so the second queued job relies on it.
  EXPECT_EQ(launches_.size(), 1u);
  // One letter over the model limit of 80.
  auto long_model = create_job(*delivery_, project_, Json{{"prompt", "x"}, {"model", std::string(81, 'm')}});
  EXPECT_TRUE((*long_model)["session"]["model"].is_null());
}

TEST_F(DeliveryServiceTest, MissingGrantOrProgramCreatesABlockedJobAndNoRunner) {
  struct Case {
    std::optional<FolderGrant> grant;
    bool claude;
    std::string code;
    std::string message;
    bool policy;
  };
  // The first case lacks both the grant and the program and must name the grant. The last has a
  // good grant but no program, so it alone stores a policy.
  const std::vector<Case> cases = {
      {std::nullopt, false, "grant-required", "Direct work needs a grant for the project folders.", false},
      {FolderGrant{root() / "work", {"node"}}, true, "grant-required",
       "The grant for the project folders does not allow Claude Code.", false},
      {FolderGrant{root() / "work", {"claude"}}, false, "claude-missing", "Claude Code was not found on this computer.",
       true},
  };
  for (const Case& c : cases) {
    grant_ = c.grant;
    claude_ = c.claude;
    auto job = create_job(*delivery_, project_, Json{{"prompt", "x"}});
    ASSERT_TRUE(job) << job.error().message;
    EXPECT_EQ((*job)["state"], "blocked");
    EXPECT_EQ((*job)["blocker"]["code"], c.code);
    EXPECT_EQ((*job)["message"], c.message);
    // The scope is null exactly when no policy was stored.
    EXPECT_EQ((*job)["scope"].is_null(), !c.policy);
  }
  // Checked after the loop, so it covers all the blocked jobs together.
  EXPECT_TRUE(launches_.empty());
}

TEST_F(DeliveryServiceTest, AReservedIdAnswersTheSameJob) {
  const std::string id = "job_0123456789abcdef01234567";
  auto first = create_job(*delivery_, project_, Json{{"prompt", "x"}}, id);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["id"], id);
  // An equal creation time shows that the stored job is answered and no second one is made.
  EXPECT_EQ(create_job(*delivery_, project_, Json{{"prompt", "x"}}, id).value()["createdAt"], (*first)["createdAt"]);
  // Another prompt under the same id is a conflict, so an id cannot be reused for different work.
  EXPECT_EQ(create_job(*delivery_, project_, Json{{"prompt", "y"}}, id).error().status, 409);
}

TEST_F(DeliveryServiceTest, ARunnerThatNeverComesUpLeavesTheJobQueued) {
  runner_comes_up_ = false;
  auto job = create_job(*delivery_, project_, Json{{"prompt", "x"}});
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), api_error(503, "The background runner did not start; the job is queued and starts when it does."));
  // The job is stored before the runner is started, so it outlives the error.
  EXPECT_TRUE(has_active_jobs(*delivery_->store));

  // Replaces the launch itself, to tell a process that cannot be started from one that starts but
  // never reports in. The system's message must appear in the answer.
  delivery_->runner.spawn = [](const RunnerLaunch&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("No such file or directory"));
  };
  // Called directly, since the start is what is tested and no further job is needed.
  EXPECT_EQ(start_runner_for(*delivery_).error(),
            api_error(503, "The background runner could not be started (No such file or directory)."));
}

TEST_F(DeliveryServiceTest, AnOversizedRunnerLogIsEmptiedBeforeAStart) {
  // Creates the file, because resize_file works only on one that exists.
  std::ofstream(folder_ / "delivery" / "runner.log").put('x');
  // The limit itself is still allowed: a log of exactly that size is kept, and one byte more
  // empties it.
  for (std::uintmax_t size : {kRunnerLogLimit, kRunnerLogLimit + 1}) {
    std::filesystem::resize_file(folder_ / "delivery" / "runner.log", 0);
    std::filesystem::resize_file(folder_ / "delivery" / "runner.log", size);
    // Without this, the runner from the round before would count as alive and the start would be
    // skipped, leaving the log untouched.
    ASSERT_TRUE(remove_runner_row(*delivery_->store, testing::kRunnerPid));
    ASSERT_TRUE(start_runner_for(*delivery_));
    EXPECT_EQ(std::filesystem::file_size(folder_ / "delivery" / "runner.log"), size == kRunnerLogLimit ? size : 0u);
  }
}

// Needs no fixture: default services carry no application data, which is the condition under test.
TEST(DeliveryOpening, NeedsApplicationData) {
  TempFolder folder;
  DeliveryServices services;
  EXPECT_EQ(open_delivery(folder.path(), std::move(services)).error(),
            api_error(503, "Local Memory must be connected before using application data."));
  // The store is opened before application data is checked, so its file is there despite the 503.
  EXPECT_TRUE(std::filesystem::exists(folder / "delivery" / "delivery.sqlite"));
}

}  // namespace
}  // namespace elvast::delivery
