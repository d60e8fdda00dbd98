/*
 * Checks which launch targets the shortcut command accepts and the fields it answers with.
 */
#include "commands/desktop_commands.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(DesktopShortcutTest, DescribesTheProgramOnANormalisedTarget) {
  auto games = run_desktop_shortcut("/opt/elvast/elvast", {"games"});
  ASSERT_TRUE(games.has_value());
  EXPECT_EQ((*games)["targetPath"], "/opt/elvast/elvast");
  // The short form "games" comes back as the full target "game:room".
  EXPECT_EQ((*games)["arguments"], Json::array({"--open", "game:room"}));
  EXPECT_EQ((*games)["window"], "dedicated");
  EXPECT_EQ((*games)["runtime"], "shared");
  EXPECT_EQ((*run_desktop_shortcut("/x", {"app:memory"}))["arguments"], Json::array({"--open", "app:memory"}));
  // In turn: an empty app name, an uppercase letter and an unknown game.
  for (auto target : {"app:", "app:Memory", "game:lobby"}) {
    EXPECT_EQ(run_desktop_shortcut("/x", {target}).error(), "That launch target is not supported.") << target;
  }
  EXPECT_EQ(run_desktop_shortcut("/x", {"app:" + std::string(41, 'a')}).error(),
            "That launch target is not supported.");
  // The fallback "elvast" is relative, so this also shows that the link was read.
  EXPECT_TRUE(program_path().is_absolute());  // this test program's own file
}

}  // namespace
}  // namespace elvast
