/*
 * Feeds request bodies, query strings and escaped text to the readers and compares both the values
 * and the exact errors. The query tests parse a whole URL first, so they also cover how the query
 * is cut out of it. Refusals are compared as complete ApiError values, which ties down the status
 * and the sentence together.
 */
#include "core/request_input.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(RequestJsonBody, EmptyIsAnObjectAndAnythingUnreadableIsRefused) {
  EXPECT_EQ(*request_json_body(""), Json::object());
  // White space around the value is accepted, and the value need not be an object.
  EXPECT_EQ(*request_json_body(R"( [1, "a"] )"), Json::array({1, "a"}));
  // In turn: an unfinished object, text after the value, a repeated key, a byte order mark, and
  // white space alone.
  for (std::string_view body : {"{", "{} x", R"({"a":1,"a":2})", "\xef\xbb\xbf{}", " "}) {
    auto refused = request_json_body(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error(), api_error(400, "The request body is not JSON."));
  }
}

TEST(SingleQueryParam, NoneOneOrRefusedWhenRepeated) {
  auto url = parse_url("http://memory.localhost/x?all=true&b=%41+c&empty=&twice=1&twice=2");
  ASSERT_TRUE(url);
  EXPECT_EQ(*single_query_param(*url, "all"), "true");
  EXPECT_EQ(*single_query_param(*url, "b"), "A c");
  // Given without a value is not the same as missing: this yields "", the next one nullopt.
  EXPECT_EQ(*single_query_param(*url, "empty"), "");
  EXPECT_EQ(*single_query_param(*url, "missing"), std::nullopt);
  EXPECT_EQ(single_query_param(*url, "twice").error(), api_error(400, "Send twice once."));
  auto bare = parse_url("http://memory.localhost/x");
  EXPECT_EQ(*single_query_param(*bare, "all"), std::nullopt);
}

TEST(PercentDecodeText, DecodesOnceAndRepairsBrokenUtf8) {
  struct Case {
    std::string_view in, out;
  };
  // Hex digits count in either case, and "%+1" stays because a sign is no digit. The cut-off
  // sequence "%E2%82" becomes one U+FFFD, not one per byte. "%2541" must not be decoded a second
  // time.
  const Case cases[] = {
      {"a%20b", "a b"},         {"a+b", "a+b"},          {"%4a%4A", "JJ"},      {"%C3%A9", "\xc3\xa9"},
      {"ab%", "ab%"},           {"ab%4", "ab%4"},        {"%zz1", "%zz1"},      {"%+1", "%+1"},
      {"%FF", "\xef\xbf\xbd"}, {"%E2%82", "\xef\xbf\xbd"}, {"%2541", "%41"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_text(c.in), c.out) << c.in;
}

TEST(SingleQueryParam, ReadsFormEncodingAndIgnoresTheFragment) {
  // Only one "q" counts here: "Q" is another name, and "q=3" belongs to the fragment. If either
  // were taken for it, the parameter would be refused as repeated. The empty piece in "&&" does no
  // harm.
  auto url = parse_url("http://memory.localhost/x?q=a+b%21&&r=x&Q=2#q=3");
  ASSERT_TRUE(url);
  EXPECT_EQ(*single_query_param(*url, "q"), "a b!");
  EXPECT_EQ(first_query_value(*url, "r"), "x");
  EXPECT_EQ(first_query_value(*url, "s"), std::nullopt);
}

TEST(ExpectEmptyBody, RefusesOnlyObjectsWithMembersAndNonJson) {
  for (std::string_view body : {"", "{}", "[1]", "null", "3", "\"x\""}) EXPECT_TRUE(expect_empty_body(body)) << body;
  EXPECT_EQ(expect_empty_body(R"({"a":1})").error(), api_error(400, "This action takes no fields."));
  EXPECT_EQ(expect_empty_body(" ").error(), api_error(400, "The request body is not JSON."));
}

TEST(OptionalQueryInteger, TrimsAndReadsSigned64BitDecimals) {
  // The range in this sentence is not enforced by the function, which accepts the full 64-bit
  // range below; a caller has to check its own limits.
  const std::string message = "Use a page size from 1 to 200.";
  EXPECT_EQ(*optional_query_integer(std::nullopt, 100, message), 100);
  // U+3000 is the ideographic space, so trimming has to go beyond ASCII.
  EXPECT_EQ(*optional_query_integer(" 50\u3000", 100, message), 50);
  EXPECT_EQ(*optional_query_integer("+7", 0, message), 7);
  EXPECT_EQ(*optional_query_integer("-9223372036854775808", 0, message), INT64_MIN);
  EXPECT_EQ(*optional_query_integer("9223372036854775807", 0, message), INT64_MAX);
  // The empty text is present and therefore an error, not a reason to use the fallback.
  // 9223372036854775808 is one past the largest value.
  for (const char* bad : {"5.0", "", "+", "x", "9223372036854775808", "1e3", "0x10"}) {
    EXPECT_EQ(optional_query_integer(bad, 0, message).error(), api_error(400, message)) << bad;
  }
}

TEST(CheckAllowedFields, OnlyObjectsWithKnownKeysPass) {
  // An empty object passes: the list says what may be sent, not what must be.
  EXPECT_TRUE(check_allowed_fields(Json::object(), {"revision"}));
  EXPECT_TRUE(check_allowed_fields(Json{{"revision", "r"}}, {"revision", "records"}));
  const ApiError refused = api_error(400, "Provide only the supported data fields.");
  // An unknown key is refused even when its value is null.
  EXPECT_EQ(check_allowed_fields(Json{{"parentBranchId", nullptr}}, {"revision"}).error(), refused);
  EXPECT_EQ(check_allowed_fields(Json::array(), {"revision"}).error(), refused);
}

}  // namespace
}  // namespace elvast
