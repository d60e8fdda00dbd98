#include "core/json_reader.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 1; i < levels; ++i) text += "{\"k\":";
  text += "{}";
  text += std::string(levels - 1, '}');
  return text;
}

TEST(ReadJson, AcceptsValuesWithWhiteSpaceAround) {
  auto value = read_json(" \t\r\n{\"b\": [1, {\"c\": null}], \"a\": \"x\"} \n");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, Json::parse(R"({"a":"x","b":[1,{"c":null}]})"));
  // The same key in sibling objects is not a duplicate.
  EXPECT_TRUE(read_json(R"([{"a":1},{"a":2}])"));
  EXPECT_TRUE(read_json(R"({"a":{"a":{"a":1}}})"));
}

TEST(ReadJson, KeepsIntegersApartFromFloats) {
  EXPECT_TRUE(read_json("7")->is_number_unsigned());
  EXPECT_TRUE(read_json("-7")->is_number_integer());
  EXPECT_EQ(read_json("18446744073709551615")->get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  for (const char* text : {"7.0", "7e0", "-0.5", "1E2"}) {
    EXPECT_TRUE(read_json(text)->is_number_float()) << text;
  }
}

TEST(ReadJson, RefusesWhatARecordFileMustNotHold) {
  const char* cases[] = {
      "",
      "  ",
      "\xEF\xBB\xBF{}",                     // byte-order mark
      "{} x",                               // trailing text
      "{}{}",
      "1 2",
      "{}\f",                               // form feed is not JSON white space
      R"({"a":1,"a":2})",                   // duplicate key
      R"({"x":[{"a":1,"b":2,"a":3}]})",     // duplicate key deep down
      R"({"a":1,})",                        // trailing comma
      "[1,]",
      "{\"a\":\"\xC3\x28\"}",               // invalid UTF-8
      R"(["\ud800"])",                      // lone surrogate
      "[\"a\tb\"]",                         // raw control character in a string
      "// c\n{}",                           // comment
      "NaN",
      "01",
      "1e400",                              // out of range
      "{'a':1}",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(read_json(text)) << text;
  }
  // A NUL byte, which the parser would take for the end of the text.
  for (std::string_view text : {std::string_view("{}\0{\"more\":1}", 13), std::string_view("{\"a\":\"x\0y\"}", 11),
                                std::string_view("\0", 1)}) {
    EXPECT_FALSE(read_json(text)) << text.size();
  }
}

TEST(ReadJson, NestingLimitCountsTheOutermostContainer) {
  EXPECT_TRUE(read_json(nested_arrays(127), 127));
  EXPECT_FALSE(read_json(nested_arrays(128), 127));
  EXPECT_TRUE(read_json(nested_objects(127), 127));
  EXPECT_FALSE(read_json(nested_objects(128), 127));
  EXPECT_TRUE(read_json("\"scalar\"", 0));
  EXPECT_FALSE(read_json("[]", 0));
  EXPECT_FALSE(read_json("{}", 0));
  EXPECT_EQ(read_json("{}", 1), Json::object());
  EXPECT_EQ(read_json("[]", 1), Json::array());
  // A very deep document fails on the limit, without exhausting the stack.
  EXPECT_FALSE(read_json(nested_arrays(1'000'000)));
}

TEST(ReadJson, ErrorsSayWhereAndWhat) {
  auto syntax = read_json("{\n  \"a\": x}");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message.find("line 2"), std::string::npos) << syntax.error().message;
  EXPECT_EQ(syntax.error().message.find("[json.exception"), std::string::npos);
  EXPECT_TRUE(syntax.error().offset.has_value());

  auto duplicate = read_json(R"({"list":[0,{"inner":{"k":1,"k":2}}]})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "duplicate key \"k\" in the object at \"/list/1/inner\"");

  auto deep = read_json(nested_arrays(4), 3);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "arrays and objects nest deeper than 3 levels");

  auto bom = read_json("\xEF\xBB\xBF{}");
  ASSERT_FALSE(bom);
  EXPECT_NE(bom.error().message.find("byte-order mark"), std::string::npos);
}

TEST(MendLoneSurrogateEscapes, ReplacesOnlyHalvesWithoutTheirPartner) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> mended;
  };
  const Case cases[] = {
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\uDE00x")", R"("\ufffdx")"},
      {R"("\ud83d\ude00")", std::nullopt},
      {R"("\ud83d\ud83d\ude00")", R"("\ufffd\ud83d\ude00")"},
      {R"("\ud83d\u0041")", R"("\ufffd\u0041")"},
      {R"("\ud83d\n")", R"("\ufffd\n")"},
      {R"("\\ud83d")", std::nullopt},  // a backslash, then the letters
      {R"("\\\ud83d")", R"("\\\ufffd")"},
      {R"("\u00e9 \ud7ff \ue000")", std::nullopt},
      {R"("\ud83")", std::nullopt},  // not an escape: the reader refuses it
      {R"({"a":"\ud800","b":["\udbff\udfff","\udc00"]})", R"({"a":"\ufffd","b":["\udbff\udfff","\ufffd"]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mend_lone_surrogate_escapes(c.text), c.mended) << c.text;
    if (c.mended) {
      EXPECT_TRUE(read_json(*c.mended)) << *c.mended;
    }
  }
  EXPECT_FALSE(read_json(R"("\ud83d")")) << "the reader itself stays strict";
}

}  // namespace
}  // namespace elvast
