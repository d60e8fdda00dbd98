#include "core/base64.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(Base64, StandardAlphabetIsPaddedAndRoundTrips) {
  EXPECT_EQ(base64_encode("hi?"), "aGk/");
  EXPECT_EQ(base64_encode("h"), "aA==");
  EXPECT_EQ(base64_decode("aA=="), "h");
  EXPECT_EQ(base64_decode("not base64!"), std::nullopt);
  EXPECT_EQ(base64_decode("aA"), std::nullopt);
}

TEST(Base64, UrlAlphabetHasNoPaddingAndRefusesTheOtherAlphabet) {
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64url_encode(bytes), "-_-_");
  EXPECT_EQ(base64url_decode("-_-_"), bytes);
  EXPECT_EQ(base64url_encode("h"), "aA");
  EXPECT_EQ(base64url_decode("aA"), "h");
  EXPECT_EQ(base64url_decode("aGk"), "hi");
  EXPECT_EQ(base64url_decode(""), "");
  EXPECT_EQ(base64url_decode("+/+/"), std::nullopt);
  EXPECT_EQ(base64url_decode("aA=="), std::nullopt);
  EXPECT_EQ(base64url_decode("aGk.x"), std::nullopt);
  EXPECT_EQ(base64url_decode("aGkxa"), std::nullopt);  // 5 characters: no encoding ends like that
}

}  // namespace
}  // namespace elvast
