// Start-up in test mode with a local profile, as the program does it: the
// table of services printed and checked against the App it built, the order
// of the steps that build it, and the answers of every scheme family, errors
// included, read for the headers every answer must carry; and a start that
// cannot go on, whose window shell starts while App is still being built;
// and nothing App made outlives it, so the stores close at the end.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_build.h"
#include "app/app_services.h"
#include "core/temp_folder.h"
#include "hosted/test_tls_server.h"
#include "main/desktop_wiring.h"
#include "main/entry.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

const AppIdentity kBeta{"com.example.elvast.beta", "1.2.3", "Elvast Beta"};

class ProgramServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp_ / "xdg-config").c_str(), 1);
    fs::create_directories(temp_ / "fixture");
    std::ofstream(temp_ / "fixture" / "cert.pem") << certificate_.pem();
    std::ofstream(temp_ / "fixture" / "fixture.json")
        << R"({"origin": "https://127.0.0.1:1", "content": "https://127.0.0.1:1/", "certificate": "cert.pem",)"
        << R"("sandboxRuntime": "fixture", "data": ")" << (temp_ / "data").string() << R"("})";
  }

  Result<std::shared_ptr<App>, std::string> start(std::span<const BuildStep> steps = app_build_steps()) {
    return build_app_with_steps(steps, kBeta, StartOptions{.test_folder = temp_ / "fixture"});
  }

  // Runs the program in test mode with a window shell that refuses to start;
  // gives the exit code and what the program wrote to its error output.
  std::pair<int, std::string> run_refusing_shell() {
    const std::string folder = (temp_ / "fixture").string();
    const std::vector<std::string_view> arguments{"--fixture", folder};
    EntryParts parts;
    parts.start_shell = [this](const WebViewStart& start) -> shell::Result<std::unique_ptr<shell::WindowShell>> {
      std::lock_guard lock(told_mutex_);
      told_.push_back(start);
      return std::unexpected("No engine in this test.");
    };
    ::testing::internal::CaptureStderr();
    const int code = run_program(arguments, parts);
    return {code, ::testing::internal::GetCapturedStderr()};
  }

  TempFolder temp_;
  testing::TestCertificate certificate_;
  std::mutex told_mutex_;
  std::vector<WebViewStart> told_;
};

TEST_F(ProgramServicesTest, AShellThatCannotStartEndsTheStartWithItsSentence) {
  const auto [code, errors] = run_refusing_shell();
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("Elvast could not start: No engine in this test.\n"), std::string::npos) << errors;
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_EQ(told_[0].profile_folder, temp_ / "data" / "webview");
  EXPECT_EQ(told_[0].trusted_certificate, certificate_.pem());
  EXPECT_TRUE(told_[0].test_mode);
}

TEST_F(ProgramServicesTest, ABuildThatFailsBeforeTheWebViewOptionsStartsNoShell) {
  fs::remove(temp_ / "fixture" / "fixture.json");
  const auto [code, errors] = run_refusing_shell();
  EXPECT_EQ(code, 1);
  EXPECT_NE(errors.find("Elvast could not start: "), std::string::npos) << errors;
  EXPECT_EQ(errors.find("No engine in this test."), std::string::npos) << errors;
  EXPECT_TRUE(told_.empty());
}

TEST_F(ProgramServicesTest, EveryServedServiceIsMadeByItsStepAndReachedByItsUsers) {
  auto app = start();
  ASSERT_TRUE(app) << app.error();
  std::cout << services_table_text();

  const auto steps = app_build_steps();
  for (const auto& row : app_services()) {
    SCOPED_TRACE(std::string(row.name));
    EXPECT_FALSE(row.used_by.empty());
    EXPECT_FALSE(row.reason.empty());
    if (row.state == ServiceState::pending) {
      EXPECT_TRUE(row.made_by.empty()) << "a pending service is made by no step";
      continue;
    }
    const auto maker = std::ranges::find(steps, row.made_by, &BuildStep::name);
    ASSERT_NE(maker, steps.end()) << "no start-up step is called " << row.made_by;
    EXPECT_NE(std::ranges::find(maker->gives, row.name), maker->gives.end())
        << "the step " << row.made_by << " does not declare that it gives it";
    EXPECT_TRUE(row.filled(**app)) << "not made at start-up";
    EXPECT_TRUE(row.reached(**app)) << "made but not held by its users";
  }
}

TEST_F(ProgramServicesTest, StartUpRefusesAStepWhoseNeedNoEarlierStepGives) {
  EXPECT_TRUE(check_build_order(app_build_steps()));
  std::vector<BuildStep> steps(app_build_steps().begin(), app_build_steps().end());
  std::erase_if(steps, [](const BuildStep& step) { return step.name == "agents store"; });
  auto app = start(steps);
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(),
            "Start-up cannot begin: the step \"chat service\" needs the agents store, which no earlier step gives.");
  // Nothing ran: not even the first step's data folder was made.
  EXPECT_FALSE(fs::exists(temp_ / "data"));

  // A step moved before what it needs fails the same way.
  steps.assign(app_build_steps().begin(), app_build_steps().end());
  const auto delivery = std::ranges::find(steps, std::string_view("delivery service"), &BuildStep::name);
  std::rotate(steps.begin() + 2, delivery, delivery + 1);
  EXPECT_EQ(check_build_order(steps).error(),
            "Start-up cannot begin: the step \"delivery service\" needs the memory store, which no earlier step gives.");
}

// Every answer of the program's schemes, success or refusal, must keep the
// page from caching or sniffing it.
TEST_F(ProgramServicesTest, EveryRouteFamilyAnswersWithNoStoreAndNosniff) {
  auto app = start();
  ASSERT_TRUE(app) << app.error();
  shell::FakeShell shell;
  ASSERT_TRUE(shell.create_window("main", {}));
  for (auto label : {"shell", "memory-tab-1", "devices-tab-1", "corvana-tab-1"}) {
    ASSERT_TRUE(shell.create_webview("main", label, {}));
  }
  std::shared_ptr<App> held = *app;
  register_scheme_handlers(shell, [held] { return local_services_of(*held); }, local_app_routers());

  struct Case {
    const char* label;
    const char* method;
    const char* url;
    int status;
  };
  const Case cases[] = {
      // memory: the page, its files, the Memory, agents, chat and local API routes, and refusals
      {"memory-tab-1", "GET", "http://memory.localhost/", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/session", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/memory/records/missing", 404},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records", 400},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/agents/", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/canvas/canvases", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/chat/status", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/server", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/api/corvana", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/elvast/chat/0.1.0/app.js", 200},
      {"memory-tab-1", "GET", "http://memory.localhost/no/such/file.js", 404},
      {"shell", "GET", "http://memory.localhost/elvast/api/session", 403},
      // devices: the page, the session, the compute areas and an unknown route
      {"devices-tab-1", "GET", "http://devices.localhost/", 200},
      {"devices-tab-1", "GET", "http://devices.localhost/elvast/api/session", 200},
      {"devices-tab-1", "GET", "http://devices.localhost/elvast/api/compute/runs", 200},
      {"devices-tab-1", "GET", "http://devices.localhost/elvast/api/compute/nothing", 404},
      {"shell", "GET", "http://devices.localhost/elvast/api/session", 403},
      // corvana: the page, projects, delivery, an unknown run, and refusals
      {"corvana-tab-1", "GET", "http://corvana.localhost/", 200},
      {"corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/session", 200},
      {"corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/corvana", 200},
      {"corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/corvana/delivery", 200},
      {"corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/corvana/projects/nope", 404},
      {"corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/corvana/runs/r1/output", 404},
      {"shell", "GET", "http://corvana.localhost/elvast/api/corvana", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.method + " " + c.url);
    shell::SchemeRequest request;
    request.method = c.method;
    request.url = c.url;
    if (request.method == "POST") {
      request.headers = {{"Content-Type", "application/json"}};
      request.body = "{";
    }
    auto answer = shell.fetch(c.label, std::move(request));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, c.status) << answer->body.substr(0, 200);
    EXPECT_EQ(answer->header("Cache-Control"), "no-store");
    EXPECT_EQ(answer->header("X-Content-Type-Options"), "nosniff");
  }
}

// Each store's close, each service's thread join and the sandbox runtime's
// last save run in their destructors: once App and the shell that served its
// pages are gone, nothing it made may still be held by anyone.
TEST_F(ProgramServicesTest, NothingAppMadeOutlivesItOnceItAndItsShellAreGone) {
  std::vector<std::pair<std::string, std::weak_ptr<const void>>> made;
  {
    auto app = start();
    ASSERT_TRUE(app) << app.error();
    const App& a = **app;
    made = {{"memory store", a.memory_store},
            {"devices store", a.devices_store},
            {"run store", a.run_store},
            {"devices context", a.devices_services},
            {"memory context", a.local_memory},
            {"agents store", a.agents_store},
            {"chat service", a.chat},
            {"corvana store", a.corvana_store},
            {"corvana context", a.corvana_services},
            {"delivery service", a.delivery},
            {"games library", a.games},
            {"games room", a.room},
            {"website", a.website},
            {"workspace transport", a.workspace_transport}};
    for (const auto& [name, service] : made) ASSERT_FALSE(service.expired()) << name << " was never made";
    // The pages' requests reach App as the program's handlers do: through a
    // reference that does not keep it.
    shell::FakeShell shell;
    ASSERT_TRUE(shell.create_window("main", {}));
    for (auto label : {"memory-tab-1", "devices-tab-1", "corvana-tab-1"}) {
      ASSERT_TRUE(shell.create_webview("main", label, {}));
    }
    const auto services = [weak = std::weak_ptr<App>(*app)] {
      auto held = weak.lock();
      return held ? local_services_of(*held) : LocalServices{};
    };
    register_scheme_handlers(shell, services, local_app_routers());
    for (const auto& [label, url] : {std::pair{"memory-tab-1", "http://memory.localhost/elvast/api/chat/status"},
                                     {"memory-tab-1", "http://memory.localhost/elvast/api/agents/"},
                                     {"memory-tab-1", "http://memory.localhost/elvast/api/server"},
                                     {"devices-tab-1", "http://devices.localhost/elvast/api/compute/runs"},
                                     {"corvana-tab-1", "http://corvana.localhost/elvast/api/corvana/delivery"}}) {
      shell::SchemeRequest request;
      request.method = "GET";
      request.url = url;
      auto answer = shell.fetch(label, std::move(request));
      ASSERT_TRUE(answer) << url << ": " << answer.error();
      EXPECT_EQ(answer->status, 200) << url;
    }
  }
  for (const auto& [name, service] : made) EXPECT_TRUE(service.expired()) << name << " outlives App";
}

}  // namespace
}  // namespace elvast
