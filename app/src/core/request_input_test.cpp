#include "core/request_input.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(RequestJsonBody, EmptyIsAnObjectAndAnythingUnreadableIsRefused) {
  EXPECT_EQ(*request_json_body(""), Json::object());
  EXPECT_EQ(*request_json_body(R"( [1, "a"] )"), Json::array({1, "a"}));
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
  EXPECT_EQ(*single_query_param(*url, "empty"), "");
  EXPECT_EQ(*single_query_param(*url, "missing"), std::nullopt);
  EXPECT_EQ(single_query_param(*url, "twice").error(), api_error(400, "Send twice once."));
  auto bare = parse_url("http://memory.localhost/x");
  EXPECT_EQ(*single_query_param(*bare, "all"), std::nullopt);
}

}  // namespace
}  // namespace elvast
