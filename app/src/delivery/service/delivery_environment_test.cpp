/*
 * Checks the environment report at its two ends: nothing available, then a grant, a live runner
 * and one served release. The fixture's members stand behind the service's lookups, so a test
 * changes grant_ or claude_ and then reads the report. Whole JSON values are compared, which makes
 * an added or renamed key fail as well.
 */
#include "delivery/service/delivery_environment.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "delivery/runtime/open_release.h"
#include "delivery/service/service_test_fixture.h"

namespace elvast::delivery {
namespace {

using testing::DeliveryServiceTest;

// Clears the search's sources so that the result does not depend on the browsers installed where
// the tests run.
BrowserSearch no_browsers() {
  BrowserSearch search;
  search.named = "";
  search.fixed.clear();
  search.chromium = false;
  return search;
}

TEST_F(DeliveryServiceTest, EnvironmentReportsWhatIsMissing) {
  // Both are set before the report is asked for, because the lookups run during the call.
  grant_.reset();
  claude_ = false;
  Json report = delivery_environment_json(*delivery_, no_browsers());
  EXPECT_EQ(report, (Json{{"browser", {{"found", false}, {"kind", nullptr}}},
                          {"claude",
                           {{"defaultModel", nullptr},
                            {"found", false},
                            {"protocol", "stream-json bidirectional, permissions answered by Elvast"}}},
                          {"grant", nullptr},
                          {"kinds", {"create", "variation", "combine"}},
                          {"runner", {{"alive", false}, {"pid", nullptr}}},
                          {"runtime", {{"kinds", {"web"}}, {"running", Json::array()}}}}));
}

TEST_F(DeliveryServiceTest, EnvironmentReportsTheGrantRunnerAndServedReleases) {
  const auto runner = static_cast<std::uint32_t>(::getpid());  // a runner row names a live process
  ASSERT_TRUE(write_runner_heartbeat(*delivery_->store, runner));
  ServedReleases& served = *delivery_->running_releases;
  ReleaseServer server;
  server.port = 5000;
  server.name = "Demo";
  server.project_id = project_;
  server.started_at = "2025-01-01T00:00:00.000Z";
  // The entry goes straight into the registry with nothing listening: the report only reads the
  // fields, and port 5000 is turned into the expected URL.
  served.servers.emplace("rel_a", std::move(server));
  Json report = delivery_environment_json(*delivery_, no_browsers());
  // Claude is derived from the program list, while the list itself is reported whole, with claude
  // still in it.
  EXPECT_EQ(report["grant"], (Json{{"claude", true}, {"folder", (root() / "work").string()},
                                   {"programs", {"claude", "node", "npm"}}}));
  EXPECT_EQ(report["runner"], (Json{{"alive", true}, {"pid", runner}}));
  EXPECT_EQ(report["claude"]["found"], true);
  EXPECT_EQ(report["runtime"]["running"],
            Json::array({Json{{"name", "Demo"}, {"projectId", project_}, {"releaseId", "rel_a"},
                              {"startedAt", "2025-01-01T00:00:00.000Z"}, {"url", "http://127.0.0.1:5000/"}}}));
}

}  // namespace
}  // namespace elvast::delivery
