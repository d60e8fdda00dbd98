/*
 * Runs check_property_values over tables of accepted and refused property objects and then over
 * objects built to land exactly on the size limit. Accepted answers are compared as compact JSON
 * text, so number forms and inner spaces count too. Refusals are compared as whole ApiError
 * values, status included.
 */
#include "memory/schema/property_values.h"

#include <gtest/gtest.h>

#include "memory/schema/test_text.h"

#include <limits>

#include "memory/text/json_value.h"

namespace elvast::memory {
namespace {

// Builds `count` properties named p100, p101 and so on. Starting at 100 gives the names one length
// for the counts used here, which keeps the byte sums of the size test simple.
Json object_of(std::size_t count, const Json& value) {
  Json object = Json::object();
  for (std::size_t i = 0; i < count; ++i) object["p" + std::to_string(100 + i)] = value;
  return object;
}

struct Accepted {
  const char* what;
  Json props;
  std::string stored;  // compact JSON text of the answer
};

TEST(PropertyValues, Accepted) {
  // Fifty empty texts: the list is at its length limit, and its empty, repeated elements must come
  // back untouched.
  const Json list_of_50(std::vector<std::string>(50, ""));
  const Accepted cases[] = {
      {"empty values left out", Json::parse(R"({"Status":"done","Due":null,"Note":"","Labels":[]})"),
       R"({"Status":"done"})"},
      {"name trimmed, 60 characters", {{" " + repeat("n", 60) + " ", true}}, R"({")" + repeat("n", 60) + R"(":true})"},
      {"tab at the ends trimmed", {{"\tA\t", 1}}, R"({"A":1})"},
      {"text of 2000 kept with its spaces", {{"t", " " + repeat("x", 1998) + " "}},
       R"({"t":" )" + repeat("x", 1998) + R"( "})"},
      {"numbers as sent", Json::parse(R"({"a":3,"b":3.5,"c":-2})"), R"({"a":3,"b":3.5,"c":-2})"},
      {"list of 50 with repeats", {{"l", list_of_50}}, R"({"l":[)" + repeat(R"("",)", 49) + R"(""]})"},
      {"list text of 200", {{"l", {repeat("y", 200)}}}, R"({"l":[")" + repeat("y", 200) + R"("]})"},
      {"later key wins after trimming", Json::parse(R"({" k":1,"k":2})"), R"({"k":2})"},
      {"32 null values", object_of(32, nullptr), "{}"},
  };
  for (const auto& c : cases) {
    const auto props = check_property_values(&c.props);
    // Stops the test at an unexpected refusal, because the next line dereferences the answer.
    ASSERT_TRUE(props) << c.what << ": " << props.error().message;
    EXPECT_EQ(json_text(*props), c.stored) << c.what;
  }
  // A null pointer means the member is absent and gives {}; a JSON null is a value that was sent,
  // and the refused cases below begin with it.
  EXPECT_EQ(check_property_values(nullptr), Json::object());
}

TEST(PropertyValues, Refused) {
  const std::pair<Json, std::string_view> cases[] = {
      {Json(nullptr), "Use up to 32 properties."},
      {Json::array(), "Use up to 32 properties."},
      {object_of(33, nullptr), "Use up to 32 properties."},
      {{{repeat("n", 61), 1}}, "Use property names of up to 60 characters."},
      {{{"   ", 1}}, "Use property names of up to 60 characters."},
      {{{"two\twords", 1}}, "Use property names of up to 60 characters."},
      {{{"t", repeat("x", 2001)}}, "Property text can be at most 2000 characters."},
      {{{"n", std::numeric_limits<double>::infinity()}}, "Use finite numbers."},
      {{{"l", Json(std::vector<std::string>(51, "a"))}}, "Property values are text, numbers, yes/no or short lists of text."},
      {{{"l", Json::array({"a", 1})}}, "Property values are text, numbers, yes/no or short lists of text."},
      {{{"l", Json::array({repeat("y", 201)})}}, "Property values are text, numbers, yes/no or short lists of text."},
      {{{"o", Json::object()}}, "Property values are text, numbers, yes/no or short lists of text."},
      // Entries are judged in key order: the bad value of "a" comes before the bad name.
      {Json::parse(R"({"a":{},"b\u0001":1})"), "Property values are text, numbers, yes/no or short lists of text."},
  };
  for (const auto& [props, message] : cases) {
    const auto result = check_property_values(&props);
    ASSERT_FALSE(result) << props;
    EXPECT_EQ(result.error(), api_error(400, message)) << props;
  }
}

// The 16 KiB limit is measured on the compact text, escapes included.
TEST(PropertyValues, SixteenKiBBoundary) {
  // Eight entries take 1,999 bytes each, which with 7 commas and 2 braces makes 16,001. The frame
  // of "z" adds 7, so before_last is 16,008 and "z" gets 376 characters, well inside the text
  // limit.
  Json at_limit = object_of(8, repeat("x", 1990));
  const std::size_t before_last = json_text(at_limit).size() + std::string_view(R"(,"z":"")").size();
  at_limit["z"] = repeat("x", 16'384 - before_last);
  ASSERT_EQ(json_text(at_limit).size(), 16'384u);
  EXPECT_TRUE(check_property_values(&at_limit));

  Json over = at_limit;
  // One character fewer plus a line break keeps the length in characters but costs one byte more.
  over["z"] = repeat("x", 16'384 - before_last - 1) + "\n";  // a line break is written as two bytes
  ASSERT_EQ(json_text(over).size(), 16'385u);
  EXPECT_EQ(check_property_values(&over).error(), api_error(400, "Properties can be at most 16 KiB."));

  // Count and text lengths are each at their limit and pass; the sum, over 64,000 bytes, is what
  // gets refused.
  const Json thirty_two = object_of(32, repeat("x", 2000));
  EXPECT_EQ(check_property_values(&thirty_two).error(), api_error(400, "Properties can be at most 16 KiB."));
}

}  // namespace
}  // namespace elvast::memory
