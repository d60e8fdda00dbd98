#include "core/text_lines.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(LinesOf, SplitsAtEitherLineEndWithoutAnEmptyLastLine) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Lines expected;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\n", {"one", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"\n", {""}},
      {"a\rb\r\r\n", {"a\rb\r"}},  // only the CR just before an LF belongs to the line end
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace elvast
