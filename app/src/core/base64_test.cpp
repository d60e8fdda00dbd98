/*
 * Checks the three decoders against known texts and by round trips. The lengths are chosen so that
 * texts with zero, one and two padding signs all occur. The refusal lists matter as much: they fix
 * how the standard, URL-safe and canonical forms differ in what they accept.
 */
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
  // The 24 bits split into 62, 63, 62, 63, so the text consists solely of the two characters in
  // which the alphabets differ.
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

TEST(Base64Test, RoundTripsEveryPaddingLength) {
  // The length is given for the last string because it starts with a zero byte, where a plain
  // literal would end.
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("\0\xff\x10\x80", 4)}) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_decode("Zm9vYg=="), "foob");
}

TEST(Base64Test, RefusesWhatIsNotBase64) {
  // "Zm9v*A==" has a valid length, so only the check of its characters can refuse it; "Zm9" and
  // "Zm9vYg" fail on length alone.
  for (auto bad : {"not base64!", "Zm9", "Zm9v*A==", "Zm9vYg"}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Base64, RoundTripsEveryTailLength) {
  for (std::string bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                            std::string("foob"), std::string("\0\xff\x10", 3)}) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(base64_decode_canonical(text), bytes) << text;
  }
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesEveryTextButTheCanonicalOne) {
  // Missing or extra padding, leftover bits set, white space, the URL-safe
  // alphabet and padding inside the text.
  for (std::string_view text : {"Zm8", "Zm8==", "Zm9=", "Zh==", "Zm+ ", " Zm8=", "Zm8=\n", "Z-8=", "Zg=A", "=Zm8"}) {
    EXPECT_FALSE(base64_decode_canonical(text).has_value()) << text;
  }
  EXPECT_EQ(base64_decode_canonical("Zg=="), "f");
}

}  // namespace
}  // namespace elvast
