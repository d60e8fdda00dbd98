/*
 * Pins down that folding touches A to Z alone: Ä and ä stay different, and a text shorter than the
 * prefix is no match.
 */
#include "core/ascii_case.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("MAKE.Exe ÄÖ"), "make.exe ÄÖ");
  EXPECT_TRUE(equals_ignoring_ascii_case("Path", "PATH"));
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä"));
  EXPECT_FALSE(equals_ignoring_ascii_case("PATH", "PATHS"));
  EXPECT_TRUE(starts_with_ignoring_ascii_case("HTTPS://x", "https://"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("http", "https://"));
}

}  // namespace
}  // namespace elvast
