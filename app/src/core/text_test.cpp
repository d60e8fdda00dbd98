#include "core/text.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(SquashText, JoinsWordsWithSingleBlanksAndCutsAtCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  a\n\tb  ", 100, "a b"},
      {"  a\n\tb  ", 1, "a"},
      {"  a\n\tb  ", 2, "a "},
      {"a b", 0, ""},
      {"\u00a0\u2003", 10, ""},                        // Unicode spaces only
      {"h\u00e9llo\u3000w\u00f6rld", 7, "h\u00e9llo w"},  // counts code points, not bytes
      {"one\r\n\r\ntwo   three", 100, "one two three"},
      {"a\v\fb\x1C", 100, "a b\x1C"},  // vertical tab and form feed are blanks, a separator is not
      {"a\u0085b", 100, "a b"},         // next line, outside ASCII
      {"a  \xFF  b", 100, "a \xFF b"},  // an invalid byte is kept
  };
  for (const auto& c : cases) EXPECT_EQ(squash_text(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

TEST(FirstChars, CutsAtCodePointsNeverInsideOne) {
  EXPECT_EQ(first_chars("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(first_chars("\u4e2d\u6587\u5b57", 2), "\u4e2d\u6587");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(first_chars("a\xff" "b", 2), "a\xff");  // an ill-formed byte is one character
  // Runs of ASCII around the limit and before a wider character.
  const std::string ascii(20, 'a');
  EXPECT_EQ(first_chars(ascii + "\u00e9" + ascii, 21), ascii + "\u00e9");
  EXPECT_EQ(first_chars(ascii + "\u00e9" + ascii, 9), ascii.substr(0, 9));
  EXPECT_EQ(first_chars("\u00e9" + ascii + "\u00e9", 21), "\u00e9" + ascii);
  EXPECT_EQ(first_chars(ascii + ascii, 16), ascii.substr(0, 16));
}

TEST(IsValidUtf8, FindsAnIllFormedByteWhereverItFallsAmongAsciiRuns) {
  const std::string ascii(37, 'a');  // past two runs of sixteen
  for (std::size_t at = 0; at <= ascii.size(); ++at) {
    std::string text = ascii;
    EXPECT_TRUE(is_valid_utf8(text.insert(at, "\u00e9"))) << at;
    text = ascii;
    EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xff"))) << at;
    text = ascii;
    EXPECT_FALSE(is_valid_utf8(text.insert(at, "\xc3"))) << at;  // a lead byte without its tail
  }
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(ToValidUtf8, ReplacesEachIllFormedRunWithOneReplacementCharacter) {
  EXPECT_EQ(to_valid_utf8("plain \u00e9"), "plain \u00e9");
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\uFFFDb");
  EXPECT_EQ(to_valid_utf8("\xE2\x82"), "\uFFFD");  // a cut three-byte sequence is one run
  EXPECT_EQ(char_count("a\xFF\u00e9"), 3u);
}

TEST(HasControlCharacter, FindsC0DeleteAndC1Controls) {
  EXPECT_FALSE(has_control_character("plain \u00e9 text"));
  EXPECT_TRUE(has_control_character("tab\there"));
  EXPECT_TRUE(has_control_character("del\x7f"));
  EXPECT_TRUE(has_control_character("next line \u0085"));
  EXPECT_FALSE(has_control_character("\u00a0"));  // no-break space is not a control
}

}  // namespace
}  // namespace elvast
