#include <gtest/gtest.h>

#include "memory/text/json_value.h"
#include "memory/text/query_words.h"
#include "memory/text/unicode_text.h"

namespace elvast::memory {
namespace {

TEST(UnicodeText, CountsCodePointsNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("w\xC3\xB6rld"), 5u);          // ö is two bytes
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 2u);  // two four-byte emoji
}

TEST(UnicodeText, LowercasesWithFullMappings) {
  EXPECT_EQ(lowercase_unicode("WORK"), "work");
  EXPECT_EQ(lowercase_unicode("\xC3\x84PFEL"), "\xC3\xA4pfel");  // Äpfel
  // A capital sigma at the end of a word becomes the final sigma.
  EXPECT_EQ(lowercase_unicode("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");
  // İ maps to two code points (i and a combining dot).
  EXPECT_EQ(lowercase_unicode("\xC4\xB0"), "i\xCC\x87");
}

TEST(ValueHelpers, JsonTextIsCompactWithSortedKeys) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = Json::array({true, nullptr, 3.5});
  EXPECT_EQ(json_text(value), R"({"a":[true,null,3.5],"b":1})");
  EXPECT_EQ(json_text(Json("\xFF")), "");  // invalid UTF-8 cannot be written
}

TEST(ValueHelpers, AListOfTextsIsWrittenAsJsonTextWritesIt) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "7c9e6679-7425-40de-944b-e07fc1f90ae7"},
      {"say \"hi\"", "back\\slash"},
      {"line\nfeed", std::string("nul\0byte", 8), "tab\t", "del\x7f"},
      {"w\xC3\xB6rld", ""},
      {"\xC3\x28"},  // not UTF-8: no text at all, as json_text answers
  };
  for (const auto& list : lists) EXPECT_EQ(json_text_list(list), json_text(Json(list))) << json_text(Json(list));
  EXPECT_EQ(json_text_list({"a", "b"}), R"(["a","b"])");
}

TEST(ValueHelpers, ParseJsonOrNull) {
  EXPECT_TRUE(parse_json_or_null("").is_null());
  EXPECT_TRUE(parse_json_or_null("{").is_null());
  EXPECT_TRUE(parse_json_or_null("nul").is_null());
  EXPECT_EQ(parse_json_or_null(" 12 "), Json(12));
  EXPECT_EQ(parse_json_or_null(R"({"a":[1]})"), Json::parse(R"({"a":[1]})"));
  // The empty object and list every bare record stores, and texts that only
  // begin like them.
  EXPECT_EQ(parse_json_or_null("{}"), Json::object());
  EXPECT_EQ(parse_json_or_null("[]"), Json::array());
  EXPECT_EQ(parse_json_or_null(" {} "), Json::object());
  EXPECT_TRUE(parse_json_or_null("{}x").is_null());
  EXPECT_TRUE(parse_json_or_null("[]]").is_null());
}

TEST(ValueHelpers, QueryWords) {
  // Hello, wörld_2 - ２３ (full-width digits)
  EXPECT_EQ(query_words("Hello, w\xC3\xB6rld_2 - \xEF\xBC\x92\xEF\xBC\x93"),
            (std::vector<std::string>{"Hello", "w\xC3\xB6rld_2", "\xEF\xBC\x92\xEF\xBC\x93"}));
  EXPECT_TRUE(query_words("--").empty());
  EXPECT_EQ(query_words("a-b a"), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(query_words("\xE2\x85\xA2x"), (std::vector<std::string>{"\xE2\x85\xA2x"}));  // Ⅲ is Nl
}

}  // namespace
}  // namespace elvast::memory
