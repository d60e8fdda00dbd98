/*
 * Checks that parsing and text() agree, that malformed versions are refused, and that
 * compare_versions ranks a ladder of versions in both directions.
 */
#include "core/semantic_version.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(SemanticVersionTest, ReadsAndWritesVersions) {
  EXPECT_EQ(parse_semantic_version("1.20.3-rc.1+abc").value(), (SemanticVersion{1, 20, 3, "rc.1", "abc"}));
  // The dashes inside both lists and the zeros of "001" must survive the round trip.
  EXPECT_EQ(parse_semantic_version("0.4.1-x-y.0+001.b-c").value().text(), "0.4.1-x-y.0+001.b-c");
  // The long number is one above the largest 64-bit value, so it tests overflow rather than
  // spelling.
  for (auto bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1..3", "1.2.3.4", "-1.2.3", "v1.2.3", "1.2.3-", "1.2.3-a..b",
                   "1.2.3-01", "1.2.3+", "1.2.3+a_b", "1.2.3-é", "18446744073709551616.0.0", "1.2. 3"}) {
    EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
  }
}

TEST(SemanticVersionTest, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const char* ascending[] = {"0.4.1-alpha",      "0.4.1-alpha.1", "0.4.1-alpha.beta", "0.4.1-beta",   "0.4.1-beta.2",
                             "0.4.1-beta.11",    "0.4.1-rc.1",    "0.4.1",            "0.4.1+build.1", "0.4.1+build.2",
                             "0.4.2",            "0.10.0",        "1.0.0"};
  // Compares neighbours only, 12 pairs from 13 versions. "beta.2" before "beta.11" and "0.4.2"
  // before "0.10.0" would fail if numbers were compared as text.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const auto lower = parse_semantic_version(ascending[i]).value();
    const auto higher = parse_semantic_version(ascending[i + 1]).value();
    EXPECT_EQ(compare_versions(lower, higher), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare_versions(higher, lower), std::strong_ordering::greater) << ascending[i + 1];
  }
  const auto same = parse_semantic_version("2.0.0-rc.1+x").value();
  EXPECT_EQ(compare_versions(same, same), std::strong_ordering::equal);
}

}  // namespace
}  // namespace elvast
