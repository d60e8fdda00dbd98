/*
 * Checks the label functions directly and the `desktop_window` command through the dispatcher,
 * called by label as a shell page would call it. The fixture builds two windows with their shell
 * pages, plus one page whose label names a window that does not exist. A command test first sets
 * up the environment and then calls install(), because the installed command works on a copy.
 */
#include "commands/window_commands.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/dispatch.h"
#include "commands/tab_labels.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

TEST(WindowLabelsTest, ShellPagesMapToTheirWindows) {
  EXPECT_EQ(window_of_shell_label("shell"), "main");
  EXPECT_EQ(window_of_shell_label("shell-main"), "main");
  EXPECT_EQ(window_of_shell_label("shell-win-12"), "win-12");
  // Each label misses by one rule: nothing after the prefix, number 0, seven digits, a name that
  // is not a window's, another prefix, a capital letter.
  for (auto label : {"shell-", "shell-win-0", "shell-win-1234567", "shell-popup-main", "memory-tab-1", "Shell"}) {
    EXPECT_FALSE(window_of_shell_label(label).has_value()) << label;
  }
  EXPECT_EQ(window_number("win-999999"), 999999u);
  EXPECT_FALSE(window_number("win-07").has_value());
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  shell::FakeShell shell;
  // Starts at 2, so the first window opened through the command is "win-2".
  std::atomic<std::uint64_t> counter{2};
  WindowEnvironment environment;

  void SetUp() override {
    environment.shell = &shell;
    environment.window_counter = &counter;
    shell::WebViewSettings page;
    page.url = shell::app_page_url("index.html");
    page.commands = true;
    for (std::string window : {"main", "win-12"}) {
      ASSERT_TRUE(shell.create_window(window, {}));
      ASSERT_TRUE(shell.create_webview(window, window == "main" ? "shell" : "shell-" + window, page));
    }
    // This page sits in "main", but the command goes by the label, which names "win-5". That
    // window is never created, so calls from here are refused.
    ASSERT_TRUE(shell.create_webview("main", "shell-win-5", page));  // its window is gone
  }

  // Copies the environment as it stands, so a test that changes a field afterwards has to call
  // this again. The task runner given to the dispatcher runs each task in place and not on another
  // thread.
  void install() {
    CommandBodies bodies;
    plug_window_commands(bodies, environment);
    install_command_handler(shell, build_command_permissions(),
                            CommandDispatcher(shell, bodies, [](std::function<void()> task) { task(); }));
  }

  shell::Result<Json> window_command(const std::string& caller, Json arguments) {
    return shell.invoke(caller, "desktop_window", std::move(arguments));
  }
};

TEST_F(WindowCommandsTest, IdentityNamesTheCallingWindow) {
  install();
  EXPECT_EQ(window_command("shell", {{"action", "identity"}}),
            (Json{{"ok", true}, {"label", "main"}, {"main", true}, {"prefix", 0}}));
  EXPECT_EQ(window_command("shell-win-12", {{"action", "identity"}}),
            (Json{{"ok", true}, {"label", "win-12"}, {"main", false}, {"prefix", 12}}));
  EXPECT_EQ(window_command("shell-win-5", {{"action", "identity"}}).error(), "The window is not open.");
  // Names are compared whole and with case, so pieces of "toggleMaximize" do not match. The
  // "minimize" below is a known name and gets the other error.
  for (auto action : {"Maximize", "toggle", ""}) {
    EXPECT_EQ(window_command("shell", {{"action", action}}).error(), "Unknown window action.") << action;
  }
  EXPECT_EQ(window_command("shell", {{"action", "minimize"}}).error(),
            command_unavailable_message("desktop_window minimize"));
}

TEST_F(WindowCommandsTest, FocusNeedsAnOpenMainWindow) {
  install();
  EXPECT_EQ(window_command("shell", {{"action", "focus"}}).error(), "Which window?");
  EXPECT_EQ(window_command("shell", {{"action", "focus"}, {"target", "popup-main"}}).error(), "Which window?");
  // "win-9" has the right form, so it passes the label check and fails at the one for an open
  // window.
  EXPECT_EQ(window_command("shell", {{"action", "focus"}, {"target", "win-9"}}).error(), "That window is not open.");
  EXPECT_EQ(window_command("shell", {{"action", "focus"}, {"target", "win-12"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(shell.window("win-12")->focused);
}

TEST_F(WindowCommandsTest, OpenNumbersWindowsAndCreatesThemOnTheirOwnThread) {
  // The hook runs on the command's detached thread; the promise carries its result back, and get()
  // below waits for it.
  std::promise<std::string> created;
  environment.new_window_body = [&](const std::string& from, const std::string& label,
                                    std::vector<Json> records) -> std::expected<void, std::string> {
    created.set_value(from + ">" + label + ":" + std::to_string(records.size()));
    return {};
  };
  install();
  // The refusal comes before the counter is touched, so the next call still gets "win-2".
  EXPECT_EQ(window_command("shell", {{"action", "open"}}).error(), "Only the Beta browser opens more windows.");
  environment.browser_mode = true;
  // The command installed first holds a copy with browser mode off.
  install();
  EXPECT_EQ(window_command("shell-win-12", {{"action", "open"}}), (Json{{"ok", true}, {"window", "win-2"}}));
  // The hook receives the calling window, the new label and an empty list of records.
  EXPECT_EQ(created.get_future().get(), "win-12>win-2:0");
}

TEST_F(WindowCommandsTest, CloseAsksTheCallingWindowsShellPage) {
  install();
  EXPECT_EQ(window_command("shell-win-12", {{"action", "close"}}), (Json{{"ok", true}}));
  auto events = shell.emitted();
  ASSERT_EQ(events.size(), 1u);
  // The event goes to the shell page of the calling window, not to the main window's.
  EXPECT_EQ(events[0].webview, "shell-win-12");
  EXPECT_EQ(events[0].event, "browser-close-request");
  EXPECT_TRUE(shell.has_window("win-12"));  // the page decides; the window stays open
}

}  // namespace
}  // namespace elvast
