#include "main/later_starts.h"

#include <gtest/gtest.h>

#include <future>

#include "app/app.h"
#include "platform/test_folder.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;

// A later start is told its target was opened only once the running
// program's main window has taken it; a program with no main window (one
// whose window is closing) tells it to wait for the folder instead.
TEST(LaterStartsTest, ALaterStartIsToldOpenedOnlyWhenTheMainWindowTookItsTarget) {
  TestFolder temp;
  shell::FakeShell shell;
  AppHandle handle{shell, {"com.example.elvast.beta", "1.0.0", "Elvast"}};
  handle.register_app(std::make_shared<App>());
  auto claim = claim_folder(temp.path() / "desktop");
  ASSERT_TRUE(claim) << claim.error().message;
  LaterStarts answering(handle, *claim);

  // The window's loop runs what was posted while the later start waits.
  const auto ask = [&] {
    auto asked = std::async(std::launch::async, [&] {
      return ask_folder_holder(temp.path() / "desktop", R"({"open":null})", 10s);
    });
    while (asked.wait_for(10ms) != std::future_status::ready) shell.run_pending();
    return asked.get().value_or("no answer");
  };
  EXPECT_EQ(ask(), "quitting");

  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(shell.create_window("win-2", {}));
  ASSERT_TRUE(shell.focus_window("win-2"));
  EXPECT_EQ(ask(), "opened");
  EXPECT_EQ(shell.is_focused("main").value_or(false), true);
}

}  // namespace
}  // namespace elvast
