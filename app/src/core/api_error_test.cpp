/*
 * Pins what the answer builders send: the status bounds, the three headers and their order, the
 * exact JSON text, and the substitute answer when a value cannot be written as JSON.
 */
#include "core/api_error.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace elvast {
namespace {

TEST(NoStoreResponse, BoundsTheStatusAndAlwaysSendsTheThreeHeaders) {
  struct Case {
    std::uint16_t given, sent;
  };
  // Both sides of each bound are tried: 99 and 1000 become 500, while 100 and 999 go out as given.
  for (auto [given, sent] : {Case{99, 500}, Case{1000, 500}, Case{0, 500}, Case{100, 100}, Case{204, 204},
                             Case{499, 499}, Case{999, 999}}) {
    auto response = no_store_response(given, kCssContentType, "body{}");
    EXPECT_EQ(response.status, sent) << given;
    EXPECT_EQ(response.body, "body{}");
    ASSERT_EQ(response.headers.size(), 3u);
    EXPECT_EQ(response.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/css; charset=utf-8"}));
    EXPECT_EQ(response.headers[1], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
    EXPECT_EQ(response.headers[2], (std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
  }
}

TEST(JsonResponse, WritesCompactByteOrderedJson) {
  Json value = Json::object();
  value["zeta"] = 1;
  value["Alpha"] = "é";
  value["alpha"] = Json::array({true, nullptr});
  auto response = json_response(200, value);
  EXPECT_EQ(response.body, R"({"Alpha":"é","alpha":[true,null],"zeta":1})");
  EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
}

// The byte 0xff never occurs in UTF-8. The Json value takes it without complaint and only writing
// it fails, so success and error statuses alike must end as 500.
TEST(JsonResponse, UnserialisableValueIsAFailureWithASentence) {
  for (std::uint16_t status : {200, 201, 418}) {
    auto response = json_response(status, Json{{"title", "\xff\xfe"}});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(Json::parse(response.body),
              Json({{"error", "This answer holds text that is not valid UTF-8, so it could not be sent. Please report it."}}));
    EXPECT_EQ(response.header("content-type"), "application/json; charset=utf-8");
  }
}

TEST(CreatedJsonResponse, Is201WithTheSameHeaders) {
  auto response = created_json_response(Json{{"id", "x"}});
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.header("Cache-Control"), "no-store");
  EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff");
}

// Parsing the body again shows that the escaping loses nothing, from an empty message to quotes, a
// backslash, control characters and non-ASCII text. The status 204 is within bounds and is kept.
TEST(ErrorResponse, MessageRoundTripsExactly) {
  for (std::string message : {std::string(), std::string("Say \"hi\" \\ now\nthen\ttab: Grüße, 日本")}) {
    auto response = error_response(api_error(204, message));
    EXPECT_EQ(response.status, 204);
    auto parsed = Json::parse(response.body);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.at("error").get<std::string>(), message);
  }
}

}  // namespace
}  // namespace elvast
