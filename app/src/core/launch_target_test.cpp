#include "core/launch_target.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(LaunchTarget, ParsesOnlyTheTwoKinds) {
  const std::string longest_id(40, 'a');
  struct Case {
    std::string text;
    std::optional<LaunchTarget> expected;
  };
  const Case cases[] = {
      {"games", LaunchTarget{LaunchTarget::Kind::game, "room"}},
      {"game:room", LaunchTarget{LaunchTarget::Kind::game, "room"}},
      {"app:notes-2", LaunchTarget{LaunchTarget::Kind::app, "notes-2"}},
      {"app:" + longest_id, LaunchTarget{LaunchTarget::Kind::app, longest_id}},
      {"app:" + longest_id + "a", std::nullopt},
      {"app:", std::nullopt},
      {"app:Notes", std::nullopt},
      {"app:my app", std::nullopt},
      {"Games", std::nullopt},
      {"game:lobby", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_launch_target(c.text), c.expected) << c.text;
}

TEST(LaunchTarget, ResolvesToTheShortcutAnswer) {
  auto answer = resolve_launch_target("/opt/elvast/elvast", "games");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(),
            R"({"ok":true,"targetPath":"/opt/elvast/elvast","arguments":["--open","game:room"],"window":"dedicated","runtime":"shared"})");
  EXPECT_EQ((*resolve_launch_target("/e", "app:chat"))["arguments"][1], "app:chat");
  EXPECT_EQ(resolve_launch_target("/e", "app:"), std::unexpected(std::string("That launch target is not supported.")));
}

}  // namespace
}  // namespace elvast
