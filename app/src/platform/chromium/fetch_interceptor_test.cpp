/*
 * Checks the translation in both directions using hand-built JSON and responses, with no browser
 * running. The address rules are tested first, through tables of origins and URLs, then the
 * request and response conversions that build on them. Each test makes its own data, so their
 * order does not matter.
 */
#include "platform/chromium/fetch_interceptor.h"

#include <gtest/gtest.h>

#include "core/base64.h"

namespace elvast::chromium {
namespace {

TEST(FetchInterceptorTest, SecFetchSiteComparesTheAskingOriginWithTheTarget) {
  struct Case {
    const char* initiator;
    const char* url;
    const char* expected;
  };
  // The rows follow the order of the decisions: no initiator, equal origins after normalising case
  // and port 80, then sites. Port 8080 makes the origin differ but not the site, a different
  // scheme makes both differ, and the two 127.0.0.x addresses stay apart because a numeric host is
  // its own site.
  for (const auto& c : std::initializer_list<Case>{
           {"", "http://memory.localhost/x", "none"},
           {"http://memory.localhost", "http://memory.localhost/elvast/api/x", "same-origin"},
           {"http://memory.localhost", "http://MEMORY.localhost:80/x", "same-origin"},
           {"http://devices.localhost", "http://memory.localhost/x", "cross-site"},
           {"https://a.example.com", "https://b.example.com/x", "same-site"},
           {"http://memory.localhost:8080", "http://memory.localhost/x", "same-site"},
           {"https://memory.localhost", "http://memory.localhost/x", "cross-site"},
           {"https://example.com", "http://memory.localhost/x", "cross-site"},
           {"null", "http://memory.localhost/x", "cross-site"},
           {"http://127.0.0.1", "http://127.0.0.2/x", "cross-site"},
       }) {
    EXPECT_EQ(sec_fetch_site(c.initiator, c.url), c.expected) << c.initiator << " -> " << c.url;
  }
}

TEST(FetchInterceptorTest, LocalhostSchemesAreSingleLabelsOverPlainHttp) {
  EXPECT_EQ(localhost_scheme_of("http://memory.localhost/elvast/api"), "memory");
  EXPECT_EQ(localhost_scheme_of("http://corvana.localhost"), "corvana");
  EXPECT_EQ(localhost_scheme_of("https://memory.localhost/"), "");
  // Ends in the right suffix, but "a.memory" is left as the name and its dot rules it out.
  EXPECT_EQ(localhost_scheme_of("http://a.memory.localhost/"), "");
  EXPECT_EQ(localhost_scheme_of("http://localhost/"), "");
  EXPECT_EQ(localhost_scheme_of("http://memory.localhost.evil.test/"), "");
}

TEST(FetchInterceptorTest, RequestKeepsBinaryBodiesAndReplacesAForgedSecFetchSite) {
  // The explicit length keeps the leading zero byte, at which a plain C string would end.
  std::string bytes("\x00\xff\x10 binary", 9);
  Json paused = {{"method", "POST"},
                 {"url", "http://memory.localhost/upload"},
                 {"headers", {{"Origin", "http://memory.localhost"}, {"Sec-Fetch-Site", "same-origin"}}},
                 {"postData", "lossy text form"},
                 {"postDataEntries", Json::array({{{"bytes", base64_encode(bytes.substr(0, 4))}},
                                                  {{"bytes", base64_encode(bytes.substr(4))}}})}};
  auto request = scheme_request_from(paused, "https://example.com");
  EXPECT_EQ(request.method, "POST");
  // Equality with the bytes also shows that the text form was ignored, as entries were present.
  EXPECT_EQ(request.body, bytes);
  EXPECT_EQ(request.header("origin"), "http://memory.localhost");
  EXPECT_EQ(request.header("sec-fetch-site"), "cross-site");
  // Looking a header up by name would not reveal a second copy, so the entries are counted.
  EXPECT_EQ(std::ranges::count_if(request.headers, [](const auto& h) { return h.first == "Sec-Fetch-Site"; }), 1);
}

TEST(FetchInterceptorTest, FulfilmentCarriesStatusHeadersAndBase64Body) {
  HttpResponse response{.status = 403, .headers = {{"Content-Type", "application/json"}}, .body = "{\"error\":\"no\"}"};
  Json params = fulfill_params("interception-1", response);
  EXPECT_EQ(params["responseCode"], 403);
  EXPECT_EQ(params["responseHeaders"][0]["name"], "Content-Type");
  EXPECT_EQ(base64_decode(params["body"].get<std::string>()), response.body);
  EXPECT_EQ(base64_decode("not base64!"), std::nullopt);
}

}  // namespace
}  // namespace elvast::chromium
