#include "shell/origin_headers.h"

#include <gtest/gtest.h>

namespace elvast::shell {
namespace {

TEST(OriginHeadersTest, AnAddressIsAtAnOriginOnlyWhereTheOriginEnds) {
  constexpr std::string_view origin = "http://127.0.0.1:4100";
  for (const auto& [url, at] : std::vector<std::pair<std::string_view, bool>>{
           {"http://127.0.0.1:4100", true},
           {"http://127.0.0.1:4100/", true},
           {"http://127.0.0.1:4100/elvast/data/notes?revision=1", true},
           {"http://127.0.0.1:4100?x", true},
           {"http://127.0.0.1:4100#top", true},
           {"http://127.0.0.1:41000/", false},
           {"http://127.0.0.1:4100@elsewhere.example/", false},
           {"http://127.0.0.1:4100.elsewhere.example/", false},
           {"https://127.0.0.1:4100/", false},
           {"http://localhost:4100/", false},
           {"http://127.0.0.1:410", false}}) {
    EXPECT_EQ(is_address_at_origin(url, origin), at) << url;
  }
  EXPECT_FALSE(is_address_at_origin("http://127.0.0.1:4100/", ""));
}

TEST(OriginHeadersTest, NamesAreTheHeadersInAnyCase) {
  const std::vector<OriginHeader> headers{{"http://127.0.0.1:4100", "Elvast-Release-Key", "k"}};
  EXPECT_TRUE(is_origin_header_name(headers, "elvast-release-key"));
  EXPECT_TRUE(is_origin_header_name(headers, "ELVAST-RELEASE-KEY"));
  EXPECT_FALSE(is_origin_header_name(headers, "elvast-release-keys"));
  EXPECT_FALSE(is_origin_header_name({}, "elvast-release-key"));
}

}  // namespace
}  // namespace elvast::shell
