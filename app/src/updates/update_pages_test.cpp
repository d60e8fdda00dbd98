/*
 * Checks on a fake shell how a status reaches the pages: each of the four web views must get the
 * event, and one main-site tab must also get a script call, in the beta edition alone. One test
 * calls the sender directly, the other goes through a manager and its listener.
 */
#include "updates/update_pages.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

class UpdatePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell_.create_window("main", {}));
    for (const char* label : {"shell", "elvast-tab-1", "site-tab-2", "elvast-tab-x"}) {
      ASSERT_TRUE(shell_.create_webview("main", label, {}));
    }
    status_.edition = "beta";
    status_.phase = UpdatePhase::available;
    status_.version = "0.4.2";
  }

  shell::FakeShell shell_;
  UpdateStatus status_;
};

TEST_F(UpdatePagesTest, EveryPageHearsAndMainSiteTabsOfTheBetaGetTheText) {
  emit_update_status(shell_, "beta", status_);
  const auto emitted = shell_.emitted();
  ASSERT_EQ(emitted.size(), 4u);
  for (const auto& event : emitted) {
    EXPECT_EQ(event.event, "app-update");
    EXPECT_EQ(event.payload, update_status_json(status_));
  }
  // The status text is JSON, so it stands as the script's argument unquoted; the `?.` steps make
  // the call do nothing on a page without the hook.
  EXPECT_EQ(shell_.evaluated_scripts("elvast-tab-1"),
            std::vector<std::string>{"window.__elvastBeta?.update?.(" + update_status_text(status_) + ")"});
  EXPECT_TRUE(shell_.evaluated_scripts("site-tab-2").empty());
  EXPECT_TRUE(shell_.evaluated_scripts("elvast-tab-x").empty());
  EXPECT_TRUE(shell_.evaluated_scripts("shell").empty());
}

TEST_F(UpdatePagesTest, StableEditionRunsNoTabScript) {
  auto manager = create_update_manager({}, "stable", "0.4.1", {});
  manager.set_listener(shell_update_listener(shell_, "stable"));
  set_update_checking(manager);
  // One status change gives one event per web view; a second change would make it eight.
  EXPECT_EQ(shell_.emitted().size(), 4u);
  EXPECT_EQ(shell_.emitted()[0].payload["phase"], "checking");
  EXPECT_TRUE(shell_.evaluated_scripts("elvast-tab-1").empty());
}

}  // namespace
}  // namespace elvast
