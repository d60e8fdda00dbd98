/*
 * Pins the conversions in both directions: chosen instants against their text, random instants
 * through a round trip, and unusual spellings against a moment or a refusal. The tests share no
 * state, and only the last reads the real clock.
 */
#include "core/timestamp.h"

#include <random>

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(FormatTimestamp, KnownInstants) {
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(951782400000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(1709164800000), "2024-02-29T00:00:00.000Z");
  // One day after 2100-02-28 is 1 March, as a century year not divisible by 400 has no 29
  // February.
  EXPECT_EQ(format_timestamp(4107456000000 + 86400000), "2100-03-01T00:00:00.000Z");
  EXPECT_EQ(format_timestamp(1741338302041), "2025-03-07T09:05:02.041Z");
  // The first instant with a five-digit year, which takes the formatter's separate branch.
  EXPECT_EQ(format_timestamp(253402300800000), "10000-01-01T00:00:00.000Z");
}

TEST(ParseUtcTimestamp, RoundTripsFormattedValues) {
  // The fixed seed draws the same values on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::uint64_t> ms(0, 253402300799999);  // through year 9999
  for (int i = 0; i < 2000; ++i) {
    auto value = ms(random);
    EXPECT_EQ(parse_utc_timestamp(format_timestamp(value)), static_cast<std::int64_t>(value));
  }
}

TEST(ParseUtcTimestamp, Forms) {
  const std::int64_t noon = 1709208000000;  // 2024-02-29T12:00:00.000Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // An offset is ignored after three fraction digits, as nothing past them is read; without a
  // fraction it ends up in the seconds piece "00+02" and the text is refused.
  const Case cases[] = {
      {"2024-02-29T12:00:00Z", noon},
      {"2024-02-29T12:00:00.000Z", noon},
      {"  2024-02-29T12:00:00.000ZZ \u3000", noon},
      {"2024-02-29T12:00:00", noon},
      {"2024-02-29T12:00:00.abc", noon},
      {"2024-02-29T12:00:00.", noon},
      {"2024-02-29T12:00:00.999999Z", noon + 999},
      {"2024-02-29T12:00:00.5", noon + 500},
      {"2024-02-29T12:00:00.05", noon + 50},
      {"2024-02-29T12:00:00.1239", noon + 123},
      {"2024-02-29T12:00:00.000+02:00", noon},
      {"2024-13-01T00:00:00Z", 1735689600000},  // month 13 is January of the next year
      {"2024-03-00T00:00:00Z", noon - 12 * 3600000},  // day 0 is the day before the first
      {"2024-02-29", std::nullopt},
      {"2024-02T12:00:00Z", std::nullopt},
      {"2024-02-29T12:00Z", std::nullopt},
      {"2024-02-29T10:00:00+02:00", std::nullopt},
      {"x024-02-29T12:00:00Z", std::nullopt},
      {"+-2024-02-29T12:00:00Z", std::nullopt},
      {"99999999999999999999-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T9999999999999999:00:00Z", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
      {"2024-01-9223372036854775807T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_utc_timestamp(c.text), c.expected) << c.text;
}

TEST(HourAgoTimestamp, IsOneHourBeforeNowAndNeverBefore1970) {
  EXPECT_EQ(hour_ago_timestamp(1741338302041), "2025-03-07T08:05:02.041Z");
  // One millisecond short of an hour would go negative, so the result is held at the epoch.
  EXPECT_EQ(hour_ago_timestamp(3'599'999), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(hour_ago_timestamp(0), "1970-01-01T00:00:00.000Z");
}

TEST(NowTimestamp, HasTheFixedForm) {
  auto now = now_timestamp();
  // Ends the test on failure, so the fixed positions read below do exist.
  ASSERT_EQ(now.size(), 24u);
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now.back(), 'Z');
  EXPECT_TRUE(parse_utc_timestamp(now).has_value());
}

}  // namespace
}  // namespace elvast
