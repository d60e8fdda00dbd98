/*
 * Checks generated UUIDs by their fixed positions and by uniqueness over many draws, and checks
 * the formatting and the text test against known values.
 */
#include "core/uuid.h"

#include <set>

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(Uuid, NewHyphenatedUuidsAreVersion4Lowercase) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    auto text = new_uuid_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    // Index 19 is the high digit of byte 8: sixteen digits and three hyphens come before it. The
    // variant bits leave it only these four values.
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (std::size_t j : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[j], '-');
    for (char c : text) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(Uuid, TextFormsOfKnownBytes) {
  Uuid uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0x4c, 0xde, 0x8f, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};
  EXPECT_EQ(uuid_string(uuid), "01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(uuid_simple_string(uuid), "0123456789ab4cde8f0123456789abcd");
  EXPECT_EQ(new_uuid_simple().size(), 32u);
}

TEST(Uuid, IsUuidTextAcceptsOnlyTheLowercaseHyphenatedForm) {
  EXPECT_TRUE(is_uuid_text("01234567-89ab-4cde-8f01-23456789abcd"));
  EXPECT_TRUE(is_uuid_text(new_uuid_string()));
  EXPECT_FALSE(is_uuid_text("01234567-89AB-4CDE-8F01-23456789ABCD"));
  EXPECT_FALSE(is_uuid_text("0123456789ab4cde8f0123456789abcd"));
  EXPECT_FALSE(is_uuid_text("01234567-89ab-4cde-8f01-23456789abc"));
  EXPECT_FALSE(is_uuid_text("01234567-89ab-4cde-8f01-23456789abcg"));
  // Still 36 characters, so the length test passes; the digit at index 8, where a hyphen belongs,
  // causes the refusal.
  EXPECT_FALSE(is_uuid_text("0123456789-ab-4cde-8f01-23456789abcd"));
}

TEST(Uuid, RandomHexSuffixesAreFreshLowercaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto suffix = random_hex_suffix();
    ASSERT_EQ(suffix.size(), 32u);
    EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << suffix;
    seen.insert(suffix);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace elvast
