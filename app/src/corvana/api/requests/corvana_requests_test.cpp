/*
 * Exercises the request readers directly, without any route. Refusals are compared by their
 * message text, so rewording a message in the readers means changing it here too.
 */
#include "corvana/api/requests/corvana_requests.h"

#include <gtest/gtest.h>

#include "core/test_support.h"

namespace elvast::corvana {
namespace {

using elvast::testing::refusal;

// An empty content_type leaves the header out altogether, which is how the missing-header case is
// made.
shell::SchemeRequest post(std::string content_type, std::string body) {
  shell::SchemeRequest request;
  request.method = "POST";
  if (!content_type.empty()) request.headers.emplace_back("Content-Type", std::move(content_type));
  request.body = std::move(body);
  return request;
}

// The parse result is dereferenced without a check, so query has to form a URL that parses.
Url url_of(std::string_view query) { return *parse_url("http://corvana.localhost/x?" + std::string(query)); }

TEST(CorvanaRequests, BodiesAreJsonFromThePageAndBounded) {
  EXPECT_EQ(read_corvana_json_body(post("application/json; charset=utf-8", "{\"a\":1}")), (Json{{"a", 1}}));
  EXPECT_EQ(read_corvana_json_body(post("application/json", "")), Json::object());
  const std::string kType = "Send changes as JSON from the Corvana page.";
  // Each entry misses one condition: no header, another type, the wrong case, one character short,
  // and a control byte after a correct prefix.
  for (const char* type : {"", "text/plain", "APPLICATION/JSON", "application/jso", "application/json\x01"}) {
    EXPECT_EQ(refusal(read_corvana_json_body(post(type, "{}"))), kType) << type;
  }
  EXPECT_EQ(refusal(read_corvana_json_body(post("application/json", std::string(kMaxCorvanaBodyBytes + 1, ' ')))),
            "That request is too large.");
  // Spaces alone hold no JSON value, so getting the syntax refusal shows the size test let the
  // body through to the parser.
  EXPECT_EQ(refusal(read_corvana_json_body(post("application/json", std::string(kMaxCorvanaBodyBytes, ' ')))),
            "The request body is not JSON.") << "exactly the limit is read";
  EXPECT_EQ(refusal(read_corvana_json_body(post("application/json", "{"))), "The request body is not JSON.");
}

TEST(CorvanaRequests, QueryKeysAndCounts) {
  EXPECT_TRUE(check_query_keys(url_of("after=5&wait=100"), {"after", "wait"}));
  EXPECT_TRUE(check_query_keys(url_of("&&after=1"), {"after", "wait"}));
  EXPECT_TRUE(check_query_keys(url_of(""), {}));
  // A key without an equals sign still counts as a key, so x is refused.
  EXPECT_EQ(refusal(check_query_keys(url_of("after=1&x"), {"after", "wait"})), "Use the supported parameters.");
  EXPECT_EQ(refusal(check_query_keys(url_of("After=1"), {"after", "wait"})), "Use the supported parameters.");

  EXPECT_EQ(parse_query_count("+7", "after"), 7u);
  EXPECT_EQ(parse_query_count("0", "after"), 0u);
  EXPECT_EQ(parse_query_count("18446744073709551615", "wait"), UINT64_MAX);
  for (const char* bad : {"", "+", "-1", "1.5", "18446744073709551616", " 1"}) {
    EXPECT_EQ(refusal(parse_query_count(bad, "wait")), "Give wait as a number.") << bad;
  }
}

TEST(CorvanaRequests, IdShapes) {
  // Only the characters and the length count, so hyphens in every position pass.
  EXPECT_TRUE(is_id_shaped(std::string(36, '-')));
  EXPECT_TRUE(is_id_shaped("0123ABCD-0123-4567-89ab-0123456789ab"));
  EXPECT_FALSE(is_id_shaped(std::string(37, 'a')));
  std::string not_hex(36, 'a');
  not_hex.back() = 'g';
  EXPECT_FALSE(is_id_shaped(not_hex));
  EXPECT_TRUE(is_commit_id(std::string(40, 'f')));
  EXPECT_FALSE(is_commit_id(std::string(40, 'F')));
  EXPECT_FALSE(is_commit_id(std::string(39, 'f')));
}

}  // namespace
}  // namespace elvast::corvana
