/*
 * Checks the built permission table through the same access function that callers use. One test
 * walks a table of callers, another sweeps the whole command list, and the rest pin the refusal
 * text and the contents of the permission set. The fixture builds a new table for each test.
 */
#include "config/command_permissions.h"

#include <gtest/gtest.h>

#include "config/command_names.h"

namespace elvast {
namespace {

// The rows below are filled by position: command, window label, web view label, local page,
// expected answer.
struct AccessCase {
  std::string_view command;
  std::string_view window;
  std::string_view webview;
  bool local;
  bool allowed;
};

class CommandPermissionsTest : public ::testing::Test {
 protected:
  CommandPermissions permissions = build_command_permissions();

  bool allows(const AccessCase& c) {
    return check_command_access(permissions, c.command, {c.window, c.webview, c.local}).has_value();
  }
};

// Refusals arise at different steps. "Show_tab" is no key of the allowed map, so it fails at the
// lookup. "browser_tab" from "elvast-tab-4" is found, but that label fits neither "shell" nor
// "shell-*", so no grant is selected. The same command from "shell" with a remote page fails on
// the origin although its label fits.
TEST_F(CommandPermissionsTest, DecidesByLabelAndOrigin) {
  const AccessCase cases[] = {
      {"browser_tab", "main", "shell", true, true},
      {"set_modal", "main", "shell", true, true},
      {"plugin:event|listen", "main", "shell", true, true},
      {"browser_tab", "win-3", "shell-win-3", true, true},
      {"plugin:event|listen", "win-3", "shell-win-3", true, true},
      {"plugin:window|start_dragging", "main", "shell", true, true},
      {"plugin:window|toggle_maximize", "win-2", "shell-win-2", true, true},
      {"browser_tab", "main", "shell-", true, true},  // the star matches the empty run
      {"popup_event", "main", "shell", true, false},
      {"popup_event", "popup-main", "popup-main", true, true},
      {"popup_event", "popup-win-2", "popup-win-2", true, true},
      {"browser_tab", "popup-main", "popup-main", true, false},
      {"chrome_popup", "popup-main", "popup-main", true, false},
      {"plugin:event|listen", "popup-main", "popup-main", true, false},
      {"browser_tab", "main", "elvast-tab-4", true, false},
      {"plugin:event|listen", "main", "memory-tab-1", true, false},
      {"show_tab", "main", "devices-tab-2", true, false},
      {"sign_out", "main", "corvana-tab-3", true, false},
      {"browser_tab", "main", "site-tab-9", true, false},
      {"browser_tab", "main", "shell", false, false},  // a remote page in the shell's view
      {"plugin:event|listen", "main", "shell", false, false},
      {"browser_tab", "main", "Shell", true, false},
      {"plugin:event|emit", "main", "shell", true, false},
      {"plugin:window|inner_size", "main", "shell", true, false},
      {"plugin:opener|open_url", "main", "shell", true, false},
      {"plugin:updater|check", "main", "shell", true, false},
      {"no_such_command", "main", "shell", true, false},
      {"Show_tab", "main", "shell", true, false},
  };
  for (const auto& c : cases) {
    // A failed expectation doesn't end the loop, so one run reports each wrong row.
    EXPECT_EQ(allows(c), c.allowed) << c.command << " from " << c.webview << " in " << c.window;
  }
}

// Running over the command list covers newly added names without a new row. The final false in
// each caller is the expected answer, which allows() doesn't read.
TEST_F(CommandPermissionsTest, EveryProgramCommandBelongsToExactlyOneGrant) {
  for (auto command : kCommandNames) {
    bool shell = allows({command, "main", "shell", true, false});
    bool popup = allows({command, "popup-main", "popup-main", true, false});
    // Unequal booleans mean that exactly one of the two callers is admitted; both or neither would
    // fail.
    EXPECT_NE(shell, popup) << command;
    EXPECT_EQ(popup, command == "popup_event") << command;
  }
}

TEST_F(CommandPermissionsTest, RefusalNamesTheCommandAsSent) {
  // The trailing space is deliberate: it must survive into the message, which therefore has two
  // spaces before "not".
  auto refused = check_command_access(permissions, "Show_tab ", {"main", "shell", true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command Show_tab  not allowed by ACL");
  EXPECT_EQ(check_command_access(permissions, "browser_tab", {"main", "memory-tab-1", true}).error(),
            "Command browser_tab not allowed by ACL");
}

TEST_F(CommandPermissionsTest, ProgramSetHoldsAnAllowAndADenyPerCommand) {
  ASSERT_EQ(permissions.sets.size(), 1u);
  const auto& set = permissions.sets.front();
  EXPECT_EQ(set.name, "__app-acl__");
  // Two permissions for each of the 30 commands; a clash of identifiers would make the map
  // smaller.
  EXPECT_EQ(set.permissions.size(), 60u);
  const auto& allow = set.permissions.at("allow-games-use-previous");
  EXPECT_EQ(allow.allowed, std::vector<std::string>{"games_use_previous"});
  EXPECT_TRUE(allow.denied.empty());
  EXPECT_EQ(set.permissions.at("deny-app-update-check").denied, std::vector<std::string>{"app_update_check"});
  EXPECT_EQ(permissions.allowed.size(), 34u);
  EXPECT_TRUE(permissions.denied.empty());
}

}  // namespace
}  // namespace elvast
