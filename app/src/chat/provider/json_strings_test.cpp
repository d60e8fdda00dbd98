/*
 * Checks the filter and the join on mixed arrays, empty arrays and values that are not arrays.
 */
#include "chat/provider/json_strings.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace elvast {
namespace {

TEST(JsonStrings, JoinKeepsOnlyStringsWithOneLineFeedBetween) {
  EXPECT_EQ(join_json_strings(Json::array({"first", 2, "second"})), "first\nsecond");
  EXPECT_EQ(join_json_strings(Json::array()), "");
  // Two empty strings are still two elements, so the separator remains.
  EXPECT_EQ(join_json_strings(Json::array({"", ""})), "\n");
  EXPECT_EQ(join_json_strings(Json("not a list")), "");
}

TEST(JsonStrings, ListKeepsStringElementsOfArraysOnly) {
  EXPECT_EQ(json_string_list(Json::array({"a", nullptr, "b"})), (std::vector<std::string>{"a", "b"}));
  // The nested braces build an object with the key "a", not an array.
  EXPECT_TRUE(json_string_list(Json{{"a", "b"}}).empty());
  EXPECT_TRUE(json_string_list(Json("a")).empty());
}

}  // namespace
}  // namespace elvast
