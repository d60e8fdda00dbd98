/*
 * Covers parsing, writing and the lookups by name, mostly with malformed or unusual input. The
 * round trip ties both directions together: whatever the writer escapes, the parser must restore.
 */
#include "core/form_urlencoded.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(FormUrlencoded, Parses) {
  struct Case {
    std::string_view input;
    FormPairs pairs;
  };
  // In "&&a&=x&b==c&" the empty pieces vanish and only the first "=" splits, so b has the value
  // "=c". Broken escapes stay as text: in "%%41" the first "%" is kept and "%41" becomes "A". Of
  // "%C3%28" only the first byte is invalid, so the "(" survives.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c%20d", {{"a b", "c d"}}},
      {"&&a&=x&b==c&", {{"a", ""}, {"", "x"}, {"b", "=c"}}},
      {"%2B=+&a=1&a=2", {{"+", " "}, {"a", "1"}, {"a", "2"}}},
      {"%zz=%4&%=%%41", {{"%zz", "%4"}, {"%", "%A"}}},
      {"%FF=%C3%28&%C3%BC=\xE2\x82\xAC", {{"\xEF\xBF\xBD", "\xEF\xBF\xBD("}, {"\xC3\xBC", "\xE2\x82\xAC"}}},
  };
  for (const auto& [input, pairs] : cases) {
    EXPECT_EQ(parse_form_urlencoded(input), pairs) << input;
  }
}

TEST(FormUrlencoded, SerializesAndRoundTrips) {
  FormPairs pairs = {{"a b", "c&d=e"}, {"\xC3\xBC", "*-._~!'()"}, {"", ""}, {"q", "1+1%"}};
  std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text, "a+b=c%26d%3De&%C3%BC=*-._%7E%21%27%28%29&=&q=1%2B1%25");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
  EXPECT_EQ(serialize_form_urlencoded({}), "");
}

TEST(FormUrlencoded, FirstValueOfAName) {
  EXPECT_EQ(form_value("code=a%2Fb&state=x&code=c", "code"), "a/b");
  // A name that is present with an empty value differs from one that is absent.
  EXPECT_EQ(form_value("state=&x=1", "state"), "");
  EXPECT_EQ(form_value("x=1", "state"), std::nullopt);
}

TEST(FormUrlencoded, EveryValueOfAName) {
  EXPECT_EQ(form_values("a=1&&b=2&a=3", "a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(form_values("flag&x=1", "flag"), std::vector<std::string>{""});
  EXPECT_EQ(form_values("x+y=%41", "x y"), std::vector<std::string>{"A"});
  // Names are compared with regard to case.
  EXPECT_EQ(form_values("A=1", "a"), std::vector<std::string>{});
}

}  // namespace
}  // namespace elvast
