/*
 * Drives run_automation through real App builds and checks the exit code together with the report
 * file. SetUp writes a fixture folder into the test's temporary folder, run() builds an App from
 * the given options and performs the action, and report() reads back what was written. Tests that
 * leave out test_folder run outside fixture mode.
 */
#include "main/automation_run.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/app_build.h"
#include "core/json_file.h"
#include "core/temp_folder.h"
#include "update_feed_server.h"
#include "hosted/test_tls_server.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

const AppIdentity kIdentity{"com.example.elvast.beta", "0.4.1", "Elvast Beta"};

class AutomationRunTest : public ::testing::Test {
 protected:
  // Both XDG folders point into the temporary folder, so a build that ignores the fixture cannot
  // touch the person's own data, and a test can see whether it wrote there.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp_ / "xdg-config").c_str(), 1);
    fs::create_directories(temp_ / "fixture");
    // Each stream is a temporary that closes at its semicolon, so both files are complete before
    // any App is built.
    std::ofstream(temp_ / "fixture" / "cert.pem") << testing::TestCertificate().pem();
    std::ofstream(temp_ / "fixture" / "fixture.json")
        << R"({"origin": "https://127.0.0.1:1", "content": "https://127.0.0.1:1/", "certificate": "cert.pem",)"
        << R"( "updates": "https://127.0.0.1:2/u/latest.json", "data": ")" << (temp_ / "data").string() << R"("})";
  }

  int run(StartOptions options) {
    // The default is stored in the options, not just passed on, because build_app receives the
    // same options and must see that an action was asked for.
    options.automation_action = options.automation_action.value_or("about");
    return run_automation(kIdentity, *options.automation_action, build_app(kIdentity, options), options);
  }
  // A missing report reads as JSON null, so the comparison fails instead of the read.
  Json report() const { return read_json_file(temp_ / "report.json").value_or(Json()); }

  TempFolder temp_;
};

TEST_F(AutomationRunTest, OutsideFixtureModeTheReportSaysSo) {
  EXPECT_EQ(run({.report_file = temp_ / "report.json"}), 1);
  EXPECT_EQ(report(), Json::parse(R"({"error": "Automation runs only in fixture mode.", "ok": false})"));
  // The refusal has to come before the build makes any folder.
  EXPECT_FALSE(fs::exists(temp_ / "xdg"));
}

TEST_F(AutomationRunTest, AboutDescribesTheRunningBuild) {
  EXPECT_EQ(run({.test_folder = temp_ / "fixture", .report_file = temp_ / "report.json"}), 0);
  const Json document = report();
  EXPECT_EQ(document["ok"], true);
  const Json& result = document["result"];
  EXPECT_EQ(result["edition"], "beta");
  EXPECT_EQ(result["fixture"], true);
  EXPECT_EQ(result["productName"], "Elvast Beta");
  EXPECT_EQ(result["version"], "0.4.1");
  EXPECT_EQ(result["updates"], Json::parse(R"({"configured": true, "fixture": true})"));
  // The data folder is new for this test, so this build's start is the first one counted.
  EXPECT_EQ(result["settings"]["launches"], 1);
  EXPECT_EQ(result["settings"]["version"], "0.4.1");
  // Keys in alphabetical order, pretty-printed with two spaces.
  std::ifstream in(temp_ / "report.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares raw text, since parsed JSON would hide both key order and indentation.
  EXPECT_TRUE(text.starts_with("{\n  \"ok\": true,\n  \"result\": {\n    \"edition\": \"beta\",")) << text;
}

TEST_F(AutomationRunTest, WithoutAReportOnlyTheExitCodeTells) {
  EXPECT_EQ(run({.test_folder = temp_ / "fixture"}), 0);
  EXPECT_FALSE(fs::exists(temp_ / "report.json"));
}

TEST_F(AutomationRunTest, OtherWordsGoToTheGamesActions) {
  // Only the capital letter differs from the last run's "play", which shows that action words are
  // case-sensitive.
  EXPECT_EQ(run({.test_folder = temp_ / "fixture", .automation_action = "Play", .report_file = temp_ / "report.json"}), 1);
  EXPECT_EQ(report(), Json::parse(R"({"error": "Unknown action Play.", "ok": false})"));
  EXPECT_EQ(run({.test_folder = temp_ / "fixture", .automation_action = "status", .report_file = temp_ / "report.json",
                 .account_id = "acct"}),
            0);
  EXPECT_EQ(report()["result"]["game"], "room");
  // The three runs share one report path; each report is read before the next run overwrites it.
  EXPECT_EQ(run({.test_folder = temp_ / "fixture", .automation_action = "play", .report_file = temp_ / "report.json"}), 1);
  EXPECT_EQ(report(), Json::parse(R"({"error": "Sign in to Elvast to play.", "ok": false})"));
}

}  // namespace
}  // namespace elvast
