// The Corvana window's run routes over the real run store: a command runs in
// a contribution's work folder, its output is followed through the output
// route, and the run is found among that contribution's runs only.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "corvana/api/routes/corvana_services.h"
#include "corvana/api/routes/corvana_window.h"
#include "corvana/store/store_test_fixture.h"
#include "devices/corvana/corvana_runs.h"
#include "devices/store/host_grants.h"
#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Serves the routes over real stores, with only the host and the runtime faked. Setup goes from
// project to device store, grants, run store and services, each step using what the earlier ones
// made.
class CorvanaRunsTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("shop")["id"];
    contribution_ = start(project_)["id"];
    // A second contribution in the same project, so a run list filtered by project alone would
    // show up as wrong.
    other_ = start(project_, Json{{"title", "Other"}})["id"];

    auto host = std::make_shared<testing::FakeHost>();
    // The one program name this host is given. Commands meant to run begin with `cmd`, which the
    // grants below name too.
    host->programs["cmd"] = "/bin/sh";
    DevicesStoreOptions options;
    options.host = host;
    options.openssh = OpenSshClient::missing();
    auto devices = open_devices_store(folder_.path() / "devices", std::make_shared<testing::FakeRuntime>(),
                                      "account-1", std::move(options));
    // A fatal failure here makes GoogleTest skip the test body, so no test goes on with an empty
    // `devices_`.
    ASSERT_TRUE(devices) << devices.error().message;
    devices_ = *devices;
    // Corvana's work folders granted with the shell, as a person would in Devices.
    for (const auto& work : corvana::corvana_work_folders(store())) {
      fs::create_directories(work);
      auto grant = add_host_grant(*devices_, Json{{"folder", work.string()}, {"programs", {"cmd"}}});
      ASSERT_TRUE(grant) << grant.error().message;
    }
    // The link holds its own copy of `store_` and not the fixture, and lets the run store turn a
    // project and contribution into a work folder.
    RunStoreLinks links{devices_, [store = store_](std::string_view project, std::string_view contribution) {
                          return corvana::open_contribution_folder(*store, project, contribution);
                        }};
    auto runs = open_run_store(folder_.path(), std::move(links));
    ASSERT_TRUE(runs) << runs.error().message;
    services_.store = store_;
    services_.runs = corvana_runs(*runs);
  }

  // Calls the request handler directly, with no server or socket. A refusal comes back as an
  // ordinary response, so tests can check its status and body.
  HttpResponse ask(std::string method, std::string path, std::optional<Json> body = std::nullopt) {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = "http://corvana.localhost/elvast/api/corvana" + path;
    if (body) {
      request.headers.emplace_back("Content-Type", "application/json");
      request.body = body->dump();
    }
    return corvana::serve_corvana_request(services_, request);
  }
  static Json json(const HttpResponse& response) { return Json::parse(response.body); }

  std::string contribution_path(const std::string& contribution, std::string_view rest) {
    return "/projects/" + project_ + "/contributions/" + contribution + std::string(rest);
  }

  // Starts a command in the contribution's folder through the run route.
  Json start_command(const std::string& contribution, const std::string& command) {
    // The target id is the device's own id followed by ":direct", the same form the targets route
    // lists.
    const auto started = ask("POST", contribution_path(contribution, "/run"),
                             Json{{"targetId", devices_->identity().id + ":direct"}, {"task", {{"command", command}}}});
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void.
    EXPECT_EQ(started.status, 201) << started.body;
    return json(started);
  }

  // Follows the output route as the window does until the run is no longer live.
  std::string follow(const std::string& run_id) {
    std::string text;
    std::uint64_t cursor = 0;
    // The limit on rounds keeps a run that never ends from hanging the test; the text gathered so
    // far is returned and the caller's checks fail on it.
    for (int round = 0; round < 100; ++round) {
      const auto answer = ask("GET", "/runs/" + run_id + "/output?after=" + std::to_string(cursor) + "&wait=5000");
      EXPECT_EQ(answer.status, 200) << answer.body;
      if (answer.status != 200) break;
      const Json piece = json(answer);
      // Added before `live` is looked at, since the piece that reports the end can still carry
      // text.
      text += piece["text"].get<std::string>();
      // Sent back as `after` in the next round, so a piece continues where the last one stopped
      // and no text is gathered twice.
      cursor = piece["cursor"];
      if (!piece["live"].get<bool>()) break;
    }
    return text;
  }

  std::string project_;
  std::string contribution_;
  std::string other_;
  std::shared_ptr<DevicesStore> devices_;
  CorvanaServices services_;
};

TEST_F(CorvanaRunsTest, ACommandRunsInTheContributionFolderAndIsListedWithIt) {
  const auto targets = json(ask("GET", "/targets"));
  ASSERT_TRUE(targets["targets"].is_array()) << targets.dump();
  EXPECT_EQ(targets["targets"][0]["id"], devices_->identity().id + ":direct");

  // The relative `made.txt` shows which folder the command runs in, and the sleep parts the two
  // outputs, so following has to go on past "hello" to reach "done".
  const Json run = start_command(contribution_, "cmd echo made > made.txt; echo hello; sleep 1; echo done");
  EXPECT_EQ(run["state"], "running");
  // The parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(run["source"],
            (Json{{"kind", "contribution"}, {"projectId", project_}, {"contributionId", contribution_}}));
  const std::string id = run["id"];
  auto folder = corvana::open_contribution_folder(store(), project_, contribution_);
  ASSERT_TRUE(folder);
  // Compared in canonical form, since a temporary folder may be reached through a symbolic link.
  EXPECT_EQ(run["folder"], fs::canonical(*folder).string());

  const std::string output = follow(id);
  // The newline directly after the word also checks that no carriage return was put between them.
  EXPECT_NE(output.find("hello\n"), std::string::npos) << output;
  EXPECT_NE(output.find("done\n"), std::string::npos) << output;
  const auto ended = json(ask("GET", "/runs/" + id));
  EXPECT_EQ(ended["state"], "finished");
  EXPECT_EQ(ended["exitCode"], 0);
  std::ifstream made(*folder / "made.txt");
  std::string line;
  std::getline(made, line);
  EXPECT_EQ(line, "made");

  const auto mine = json(ask("GET", contribution_path(contribution_, "/runs")));
  ASSERT_EQ(mine["runs"].size(), 1u) << mine.dump();
  EXPECT_EQ(mine["runs"][0]["id"], id);
  EXPECT_EQ(mine["kinds"], (Json{"direct", "sandbox", "remote"}));
  EXPECT_TRUE(json(ask("GET", contribution_path(other_, "/runs")))["runs"].empty());

  // The run has already ended, so cancelling it is a conflict, and the message names the state it
  // is in.
  const auto again = ask("POST", "/runs/" + id + "/cancel", Json::object());
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(json(again)["error"], "This run is not going (finished).");
}

TEST_F(CorvanaRunsTest, CancelThroughTheRouteEndsTheRun) {
  const std::string id = start_command(contribution_, "cmd echo started; sleep 60")["id"];
  std::string text;
  std::uint64_t cursor = 0;
  // Cancels only once output has arrived, so the command is surely going by then. The sleep of 60
  // seconds keeps it live meanwhile; a run that ends early fails the check inside the loop.
  while (text.find("started") == std::string::npos) {
    const Json piece = json(ask("GET", "/runs/" + id + "/output?after=" + std::to_string(cursor) + "&wait=5000"));
    ASSERT_TRUE(piece["live"].get<bool>()) << text;
    text += piece["text"].get<std::string>();
    cursor = piece["cursor"];
  }
  const auto canceled = ask("POST", "/runs/" + id + "/cancel", Json::object());
  EXPECT_EQ(canceled.status, 200) << canceled.body;
  // Follows until the run is no longer live, so the state is read after the end and not while the
  // run is still stopping. The text itself is not needed.
  follow(id);
  EXPECT_EQ(json(ask("GET", "/runs/" + id))["state"], "canceled");
}

TEST_F(CorvanaRunsTest, RefusalsOfTheRunStoreReachThePage) {
  const std::string kTarget = devices_->identity().id + ":direct";
  struct Case {
    std::string path;
    Json body;
    int status;
  };
  // In order: a contribution that does not exist, a target of another device, a program without a
  // grant (`rm`, where only `cmd` is granted), and a request without a task. Apart from its one
  // fault each request is well formed, so the status can be put down to that fault.
  const std::vector<Case> cases = {
      {contribution_path(std::string(36, '0'), "/run"), Json{{"targetId", kTarget}, {"task", {{"command", "cmd true"}}}},
       404},
      {contribution_path(contribution_, "/run"), Json{{"targetId", "elsewhere:direct"}, {"task", {{"command", "cmd true"}}}},
       404},
      {contribution_path(contribution_, "/run"), Json{{"targetId", kTarget}, {"task", {{"command", "rm -rf x"}}}}, 403},
      {contribution_path(contribution_, "/run"), Json{{"targetId", kTarget}}, 400},
  };
  for (const auto& c : cases) {
    const auto answer = ask("POST", c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body.dump() << " " << answer.body;
    // A missing "error" reads as an empty string, so it fails this check like an empty message
    // does.
    EXPECT_FALSE(json(answer).value("error", std::string()).empty()) << answer.body;
  }
  // An unknown run is refused by the output route as well, at once and not as an empty output to
  // wait on.
  EXPECT_EQ(ask("GET", "/runs/run_0123456789abcdef01234567").status, 404);
  EXPECT_EQ(ask("GET", "/runs/run_0123456789abcdef01234567/output").status, 404);
}

}  // namespace
}  // namespace elvast::devices
