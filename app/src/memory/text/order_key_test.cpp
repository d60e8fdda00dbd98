/*
 * Checks order keys by worked examples, by repeated insertion at either end, by refused pairs and
 * by random insertion anywhere. The fixed examples pin the exact text of keys, while the random
 * test checks only the rules they must keep: strictly between both neighbours and no "0" at the
 * end.
 */
#include "memory/text/order_key.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace elvast::memory {
namespace {

struct Between {
  std::string lower;
  std::optional<std::string> upper;
  std::string key;
};

TEST(OrderKey, WorkedKeys) {
  // For "i" and "ir" the shared "i" is cut, leaving nothing and "r" (27); their midpoint 14 is
  // "e", hence "ie". For "hz" and "i" the digits are neighbours, so "h" is kept and the key after
  // "z" is "zi", hence "hzi".
  const Between cases[] = {
      {"", std::nullopt, "i"}, {"i", std::nullopt, "r"}, {"r", std::nullopt, "w"}, {"y", std::nullopt, "z"},
      {"z", std::nullopt, "zi"}, {"zz", std::nullopt, "zzi"}, {"", "i", "9"}, {"", "1", "0i"},
      {"", "1x", "1"}, {"a", "c", "b"}, {"a", "b", "ai"}, {"h", "ia", "i"}, {"hz", "i", "hzi"},
      {"i", "ir", "ie"}, {"ab", "ac", "abi"}, {"1i", "2i", "2"},
  };
  for (const auto& c : cases) {
    const auto key = order_key_between(c.lower, c.upper);
    ASSERT_TRUE(key) << c.lower << " / " << c.upper.value_or("none");
    EXPECT_EQ(*key, c.key) << c.lower << " / " << c.upper.value_or("none");
  }
}

TEST(OrderKey, RepeatedPlacementSequences) {
  std::vector<std::string> appended{"i"};
  while (appended.size() < 11) appended.push_back(*order_key_between(appended.back(), std::nullopt));
  EXPECT_EQ(appended, (std::vector<std::string>{"i", "r", "w", "y", "z", "zi", "zr", "zw", "zy", "zz", "zzi"}));

  // Each step halves the digit, rounding up: 18, 9, 5, 3, 2, 1. Nothing fits between 0 and 1, so
  // the next key grows to "0i".
  std::vector<std::string> prepended{"i"};
  while (prepended.size() < 7) prepended.push_back(*order_key_between("", prepended.back()));
  EXPECT_EQ(prepended, (std::vector<std::string>{"i", "9", "5", "3", "2", "1", "0i"}));
}

// "a" sorts before "a0", yet both are the same fraction, so no key fits between them. The pairs
// with an empty lower and only zeros above fail for the same reason.
TEST(OrderKey, OutOfOrderIsAnInternalError) {
  for (const auto& [lower, upper] : std::vector<std::pair<std::string, std::string>>{
           {"b", "a"}, {"a", "a"}, {"a", "a0"}, {"", "0"}, {"", "00"}}) {
    const auto key = order_key_between(lower, std::string_view(upper));
    ASSERT_FALSE(key) << lower << " / " << upper;
    EXPECT_EQ(key.error(), api_error(500, "Order keys are out of order."));
  }
}

// Random insertions anywhere in a list keep every key strictly between its
// neighbours, never ending in "0".
TEST(OrderKey, RandomPlacementsStayStrictlyOrdered) {
  // The fixed seed makes a failing sequence repeat on the next run.
  std::mt19937 random(20261214);
  std::vector<std::string> keys;
  for (int n = 0; n < 3000; ++n) {
    // One more place than there are keys, so both ends of the list are drawn too.
    const std::size_t at = keys.empty() ? 0 : random() % (keys.size() + 1);
    const std::string lower = at == 0 ? "" : keys[at - 1];
    // A view into the list, valid only until the insertion at the end of the pass; the checks that
    // use it come before that.
    const std::optional<std::string_view> upper =
        at == keys.size() ? std::nullopt : std::optional<std::string_view>(keys[at]);
    const auto key = order_key_between(lower, upper);
    ASSERT_TRUE(key) << lower << " / " << upper.value_or("none");
    ASSERT_NE(key->back(), '0');
    ASSERT_LT(lower, *key);
    if (upper) {
      ASSERT_LT(*key, *upper);
    }
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), *key);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The sort check accepts equal neighbours, so duplicates are caught by counting distinct keys.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

TEST(OrderKey, SpacedKeys) {
  EXPECT_EQ(spaced_order_keys(3, ""), (std::vector<std::string>{"1i", "2i", "3i"}));
  EXPECT_EQ(spaced_order_keys(2, "ab"), (std::vector<std::string>{"ab1i", "ab2i"}));
  const auto thirty_five = spaced_order_keys(35, "");
  EXPECT_EQ(thirty_five.back(), "zi");
  // The 36th ordinal is "10" and needs two digits, so all the others are padded to two. Without
  // padding "10i" would sort before "2i".
  const auto thirty_six = spaced_order_keys(36, "");
  EXPECT_EQ(thirty_six.front(), "01i");
  EXPECT_EQ(thirty_six[34], "0zi");
  EXPECT_EQ(thirty_six.back(), "10i");
  const auto forty = spaced_order_keys(40, "");
  EXPECT_EQ(forty.back(), "14i");
  const auto many = spaced_order_keys(5000, "");
  EXPECT_EQ(many.front(), "001i");
  // 5000 is 3 * 1296 + 30 * 36 + 32, which gives the digits "3", "u" and "w".
  EXPECT_EQ(many.back(), "3uwi");
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
  EXPECT_TRUE(spaced_order_keys(0, "").empty());
}

TEST(OrderKey, DigitValues) {
  EXPECT_EQ(order_key_digit('0'), 0);
  EXPECT_EQ(order_key_digit('9'), 9);
  EXPECT_EQ(order_key_digit('a'), 10);
  EXPECT_EQ(order_key_digit('z'), 35);
  EXPECT_EQ(order_key_digit('A'), 0);
  EXPECT_EQ(order_key_digit('-'), 0);
}

}  // namespace
}  // namespace elvast::memory
