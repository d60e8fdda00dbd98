/*
 * Runs pattern and label pairs through the matcher, covering exact text, letter case, empty runs
 * and several stars.
 */
#include "config/label_pattern.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(LabelPatternTest, MatchesStarsAndLiteralsCaseSensitively) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // "a*a" refuses "a" because the first and last pieces may not share a character. "a*b*c" refuses
  // "acb" because the label must end in "c".
  const Case cases[] = {
      {"shell", "shell", true},        {"shell", "shell-main", false}, {"shell", "Shell", false},
      {"shell-*", "shell-", true},     {"shell-*", "shell-win-12", true}, {"shell-*", "shell", false},
      {"shell-*", "xshell-main", false}, {"*-tab-*", "memory-tab-3", true}, {"*-tab-*", "memory-tap-3", false},
      {"a*b*c", "abc", true},          {"a*b*c", "aXbYc", true},        {"a*b*c", "acb", false},
      {"a*a", "a", false},             {"*", "", true},                 {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
  }
}

}  // namespace
}  // namespace elvast
