// The command layer on the real browser: the embedded shell page under its
// security policy calls a command through the permission tables and the
// dispatcher, and the scheme handlers answer the tabs.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "commands/scheme_handlers.h"
#include "commands/tab_webviews.h"
#include "commands/window_commands.h"
#include "config/app_config.h"
#include "config/shell_files.h"
#include "core/temp_folder.h"
#include "platform/chromium/chromium_shell.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;
constexpr auto kPatience = 30s;

class ChromiumRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium::find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
    chromium::ChromiumOptions options;
    options.user_data_folder = folder_.path() / "browser";
    options.headless = true;
    auto started = chromium::ChromiumShell::start(options);
    ASSERT_TRUE(started) << started.error();
    shell_ = std::move(*started);

    environment_.shell = shell_.get();
    environment_.browser_mode = true;
    environment_.window_counter = &counter_;
    register_shell_files(*shell_, shell_file_table(), app_config().security_policy);
    register_scheme_handlers(*shell_, [] { return LocalServices{}; }, {});
    CommandBodies bodies;
    plug_window_commands(bodies, environment_);
    install_command_handler(*shell_, build_command_permissions(),
                            CommandDispatcher(*shell_, std::move(bodies), detached_task_runner()));
    loop_ = std::thread([this] { shell_->run({}); });
  }

  void TearDown() override {
    if (!shell_) return;
    shell_->exit(0);
    loop_.join();
    shell_.reset();
  }

  shell::Result<std::string> evaluate(const std::string& label, const std::string& script) {
    auto answer = std::make_shared<std::promise<shell::Result<std::string>>>();
    shell_->evaluate(label, script, [answer](shell::Result<std::string> r) { answer->set_value(std::move(r)); },
                     kPatience);
    return answer->get_future().get();
  }

  // Polls a script until it answers `expected` (JSON text) or time runs out.
  std::string wait_for(const std::string& label, const std::string& script, const std::string& expected) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
      auto answer = evaluate(label, script);
      last = answer ? *answer : answer.error();
      if (last == expected) break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  TempFolder folder_;
  std::unique_ptr<chromium::ChromiumShell> shell_;
  std::thread loop_;
  std::atomic<std::uint64_t> counter_{2};
  WindowEnvironment environment_;
};

TEST_F(ChromiumRoundTripTest, ShellPageCallsCommandsAndTabsGetTheirSchemeAnswers) {
  ASSERT_TRUE(create_main_window(environment_, "main", std::nullopt));
  // The page's own script asked for the window's identity and shows it.
  EXPECT_EQ(wait_for("shell", "document.getElementById('window-label').textContent", "\"main\""), "\"main\"");
  EXPECT_EQ(wait_for("shell", "document.getElementById('status').textContent", "\"Ready.\""), "\"Ready.\"");
  EXPECT_EQ(evaluate("shell", "window.__elvast.invoke('popup_event', {event: null}).catch(e => window.__refusal = e);"
                              " 0"),
            "0");
  EXPECT_EQ(wait_for("shell", "window.__refusal ?? null", "\"Command popup_event not allowed by ACL\""),
            "\"Command popup_event not allowed by ACL\"");

  // A Memory tab is answered by the handler: no store in this window yet.
  ASSERT_TRUE(open_tab_webview(environment_, "main", "memory-tab-1", "http://memory.localhost/elvast/api/memory"));
  EXPECT_EQ(wait_for("memory-tab-1", "document.body && document.body.innerText",
                     R"("{\"error\":\"Memory on this computer is not available in this window.\"}")"),
            R"("{\"error\":\"Memory on this computer is not available in this window.\"}")");
  EXPECT_EQ(evaluate("memory-tab-1", "typeof window.__elvast"), "\"undefined\"");
  // Any other view asking the same address is refused.
  ASSERT_TRUE(open_tab_webview(environment_, "main", "elvast-tab-2", "http://memory.localhost/elvast/api/memory"));
  EXPECT_EQ(wait_for("elvast-tab-2", "document.body && document.body.innerText",
                     R"("{\"error\":\"Only Memory on this computer may ask this.\"}")"),
            R"("{\"error\":\"Only Memory on this computer may ask this.\"}")");
}

}  // namespace
}  // namespace elvast
