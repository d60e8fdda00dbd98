/*
 * Checks header lookup and the two readers built on it, for If-Match and Prefer. The readers run
 * over tables in which an unset sent value stands for a request without the header, and a failing
 * row prints its input.
 */
#include "core/http_headers.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(FindHeader, MatchesNamesWithoutCaseAndGivesTheFirst) {
  const HeaderList headers = {{"content-type", "a"}, {"If-Match", "\"r1\""}, {"IF-MATCH", "\"r2\""}};
  EXPECT_EQ(find_header(headers, "Content-Type"), "a");
  EXPECT_EQ(find_header(headers, "if-match"), "\"r1\"");
  // The whole name has to match: one letter fewer or one more finds nothing.
  EXPECT_EQ(find_header(headers, "If-Matc"), std::nullopt);
  EXPECT_EQ(find_header(headers, "If-Matchx"), std::nullopt);
  EXPECT_EQ(find_header({}, "If-Match"), std::nullopt);
}

TEST(FindHeader, EmptyValueIsPresent) {
  EXPECT_EQ(find_header({{"Origin", ""}}, "origin"), "");
}

TEST(IfMatchRevision, StripsQuotesAndRefusesInvisibleText) {
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::string> revision;
  };
  // Quotes go only from the two ends, so W/"abc" begins with W and loses just its last one.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"\"abc\"", "abc"},
      {"abc", "abc"},
      {"\"\"abc\"", "abc"},
      {"W/\"abc\"", "W/\"abc"},
      {"\"\"", ""},
      {"a\tb", "a\tb"},
      {"a\nb", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    HeaderList headers = {{"Accept", "*/*"}};
    if (c.sent) headers.emplace_back("if-match", *c.sent);
    EXPECT_EQ(if_match_revision(headers), c.revision) << c.sent.value_or("(none)");
  }
}

TEST(PreferredWait, ReadsTheWaitPreferenceAmongOthers) {
  struct Case {
    std::optional<std::string> sent;
    std::optional<std::int64_t> seconds;
  };
  // 99999999999999999999 is above the int64_t maximum of 9223372036854775807, and the newline in
  // the last row gets the whole value refused before any parsing.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"wait=120", 120},
      {"WAIT = 5", 5},
      {"respond-async, wait=30", 30},
      {"return=minimal; foo=bar, wait=\"7\"", 7},
      {"wait=10; detail=x", 10},
      {"wait=0", 0},
      {"return=minimal", std::nullopt},
      {"waiting=5", std::nullopt},
      {"wait", std::nullopt},
      {"wait=", std::nullopt},
      {"wait=-3", std::nullopt},
      {"wait=1.5", std::nullopt},
      {"wait=99999999999999999999", std::nullopt},
      {"wait=5\n", std::nullopt},
  };
  for (const auto& c : cases) {
    HeaderList headers = {{"Accept", "*/*"}};
    if (c.sent) headers.emplace_back("prefer", *c.sent);
    const auto wait = preferred_wait(headers);
    // Compares plain counts, so that no wait and a wait of 0 stay distinct.
    EXPECT_EQ(wait ? std::optional(wait->count()) : std::nullopt, c.seconds) << c.sent.value_or("(none)");
  }
}

}  // namespace
}  // namespace elvast
