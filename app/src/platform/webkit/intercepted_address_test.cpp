/*
 * Checks both address rewrites as plain text, with no web view or network involved.
 */
#include "platform/webkit/intercepted_address.h"

#include <gtest/gtest.h>

namespace elvast::webkit {
namespace {

// The origin is part of each pattern, so a look-alike host, another port or
// a user name before the host never reaches the program's copies.
TEST(InterceptedAddress, OnlyMatchingWebAddressesAreSentToTheBundledScheme) {
  // The first pattern has no wildcard, so an address with a query has to match the second, where
  // the backslash keeps the question mark from being a wildcard.
  const std::vector<std::string> patterns = {"https://site.test/elvast/chat/0.1.0/app.js",
                                             "https://site.test/elvast/chat/0.1.0/app.js\\?*"};
  EXPECT_EQ(bundled_address(patterns, "https://site.test/elvast/chat/0.1.0/app.js?v=2#top"),
            "elvast-bundled-https://site.test/elvast/chat/0.1.0/app.js?v=2");
  for (const char* other : {"https://site.test.evil/elvast/chat/0.1.0/app.js", "https://site.test:444/elvast/chat/0.1.0/app.js",
                            "https://site.test@evil/elvast/chat/0.1.0/app.js", "https://site.test/elvast/chat/0.1.0/profile.js",
                            "http://site.test/elvast/chat/0.1.0/app.js"}) {
    EXPECT_EQ(bundled_address(patterns, other), std::nullopt) << other;
  }
  // The pattern * would take any address, so these two get none from the scheme check, which runs
  // before the patterns.
  EXPECT_EQ(bundled_address({"*"}, "data:text/javascript,1"), std::nullopt);
  EXPECT_EQ(bundled_address({"*"}, "memory://localhost/app.js"), std::nullopt);
}

TEST(InterceptedAddress, TheOriginalAddressComesBackWhole) {
  EXPECT_EQ(original_address("elvast-bundled-https://site.test/elvast/chat/0.1.0/app.js?v=2"),
            "https://site.test/elvast/chat/0.1.0/app.js?v=2");
  EXPECT_EQ(original_address("elvast-bundled-http://127.0.0.1:8080/a.js"), "http://127.0.0.1:8080/a.js");
  // The prefix ends before the scheme, so this address does carry it; it is refused because file
  // is neither http nor https.
  EXPECT_EQ(original_address("elvast-bundled-file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(original_address("https://site.test/a.js"), std::nullopt);
}

}  // namespace
}  // namespace elvast::webkit
