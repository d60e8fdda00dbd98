#include "shell/request_site.h"

#include <gtest/gtest.h>

namespace elvast::shell {
namespace {

TEST(RequestSiteTest, TellsWhereASchemeRequestCameFrom) {
  struct Case {
    const char* origin;
    const char* referer;
    const char* page;
    const char* expected;
  };
  const std::string url = "memory://localhost/elvast/api/memory";
  const Case cases[] = {
      // Same-origin requests carry no Origin: the asking page decides.
      {"", "", "memory://localhost/index.html", "same-origin"},
      {"", "memory://localhost/index.html", "memory://localhost/index.html", "same-origin"},
      // A cross-origin request names its origin; an opaque one says "null".
      {"http://127.0.0.1:8000", "", "http://127.0.0.1:8000/", "cross-site"},
      {"null", "", "memory://localhost/index.html", "cross-site"},
      {"corvana://localhost", "", "memory://localhost/", "cross-site"},
      {"", "https://example.com/page", "memory://localhost/", "cross-site"},
      // A page of another origin with no headers at all still counts as another site.
      {"", "", "https://example.com/", "cross-site"},
      // Before any page: the program or the person asked.
      {"", "", "", "none"},
      {"", "", "about:blank", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scheme_request_site(c.origin, c.referer, c.page, url), c.expected) << c.origin << " | " << c.referer << " | " << c.page;
  }
  EXPECT_EQ(address_origin("MEMORY://LocalHost/x?y"), "memory://localhost");
  EXPECT_EQ(address_origin("http://user@127.0.0.1:80/"), "http://127.0.0.1:80");
  EXPECT_EQ(address_origin("about:blank"), "");
}

}  // namespace
}  // namespace elvast::shell
