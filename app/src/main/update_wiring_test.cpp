#include "main/update_wiring.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell/fake_shell.h"
#include "update_feed_server.h"

namespace elvast {
namespace {

// The four commands over a registered App whose feed is an in-process fake,
// installed for real through the shell's installer, which the test replaces.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  UpdateCommandsTest() {
    app_->updates = create_update_manager(
        UpdateFeedConfig{parse_url(feed_.feed_address()), feed_.certificate_pem()}, "beta", "0.4.1",
        UpdaterSettings{feed_.public_key_base64(), true});
    app_->automation = true;  // no main-site tab is needed
    handle_.register_app(app_);
    EXPECT_TRUE(shell_.create_window("main", {}));
    EXPECT_TRUE(shell_.create_webview("main", "shell", {}));
    connect_updates(handle_, *app_, {});
    shell_.set_update_installer([this](std::string package) -> shell::Status {
      installed_.push_back(std::move(package));
      return {};
    });
    plug_update_commands(bodies_, handle_);
    // The readiness check asks the shell page, whose answer comes through the loop.
    loop_ = std::thread([this] { shell_.run({}); });
  }
  ~UpdateCommandsTest() override {
    shell_.exit(0);
    loop_.join();
  }

  CommandAnswer call(const CommandBody<>& body) { return body(context_); }
  static Json status_of(const CommandAnswer& answer) { return answer.value(); }

  fakes::UpdateFeedServer feed_;
  shell::FakeShell shell_;
  AppHandle handle_{shell_, {"com.example.elvast.beta", "0.4.1", "Elvast"}};
  std::shared_ptr<App> app_ = std::make_shared<App>();
  CommandBodies bodies_;
  CommandContext context_{shell_, "shell", "main"};
  std::vector<std::string> installed_;
  std::thread loop_;
};

TEST_F(UpdateCommandsTest, StatusCheckAndCancelAnswerTheRecord) {
  EXPECT_EQ(status_of(call(bodies_.app_update_status))["phase"], "idle");
  EXPECT_EQ(call(bodies_.app_update_cancel).error(),
            "The update can no longer be cancelled: the installer is taking over.");

  const Json checked = status_of(call(bodies_.app_update_check));
  EXPECT_EQ(checked["phase"], "available");
  EXPECT_EQ(checked["version"], "0.4.2");
  // The answer is the record itself, as the "app-update" event carries it.
  EXPECT_TRUE(call(bodies_.app_update_status).value().is_object());

  begin_update_download(app_->updates);
  const Json cancelling = status_of(call(bodies_.app_update_cancel));
  EXPECT_EQ(cancelling["cancelling"], true);
  EXPECT_EQ(cancelling["phase"], "downloading");
  EXPECT_EQ(status_of(call(bodies_.app_update_check))["phase"], "downloading");  // no check while installing
}

TEST_F(UpdateCommandsTest, InstallHandsTheVerifiedReleaseToTheShellsInstaller) {
  app_->install_updates = true;
  const auto answer = bodies_.app_update_install(context_, {.version = "0.4.2"});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(status_of(answer)["phase"], "installing");
  EXPECT_EQ(installed_, std::vector<std::string>{fakes::FeedScript{}.file});
  EXPECT_TRUE(app_->quitting);
  EXPECT_FALSE(app_->updating);
  // Every change reached the pages.
  std::vector<std::string> phases;
  for (const auto& event : shell_.emitted()) {
    EXPECT_EQ(event.event, "app-update");
    if (phases.empty() || phases.back() != event.payload["phase"]) phases.push_back(event.payload["phase"]);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "confirming", "saving", "confirming", "installing"}));
}

TEST_F(UpdateCommandsTest, InstallWaitsForEveryShellPageToSayItIsReady) {
  app_->local_workspace = true;  // the shell pages are asked
  app_->install_updates = true;
  ASSERT_TRUE(call(bodies_.app_update_check));
  struct Case {
    std::string readiness;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      // A page that has not started has not saved its tabs.
      {"null", "Elvast was not updated: The browser is still saving its tabs."},
      {R"({"ready":"yes"})", "Elvast was not updated: The browser is still saving its tabs."},
      {R"({"ready":false,"reason":"A file is still saving."})", "Elvast was not updated: A file is still saving."},
  };
  for (const auto& c : cases) {
    shell_.answer_scripts("shell", [&](const std::string&) { return shell::Result<std::string>(c.readiness); });
    const auto answer = bodies_.app_update_install(context_, {.version = "0.4.2"});
    ASSERT_FALSE(answer) << c.readiness;
    EXPECT_EQ(answer.error(), c.refusal);
  }
  EXPECT_TRUE(installed_.empty());
}

}  // namespace
}  // namespace elvast
