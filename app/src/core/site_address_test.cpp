/*
 * Runs check_site_address over two tables: addresses it accepts, with the form it writes them in,
 * and addresses it refuses, with the exact sentence the person reads.
 */
#include "core/site_address.h"

#include <gtest/gtest.h>

namespace elvast {
namespace {

TEST(CheckSiteAddress, AcceptsHttpsAndLocalPreviewsInNormalForm) {
  struct Case {
    std::string_view address;
    std::string_view normalised;
  };
  // The host is compared after parsing, so LOCALHOST, 0x7f.0.0.1 and [0:0::1] all count as this
  // computer. The default ports 443 and 80 disappear from the result, while others such as 5173
  // stay.
  const Case cases[] = {
      {"HTTPS://Example.COM", "https://example.com/"},
      {"https://example.com:443/a/./b/../c?q#f", "https://example.com/a/c?q#f"},
      {"https://Bücher.example/", "https://xn--bcher-kva.example/"},
      {"http://localhost:5173/app/index.html", "http://localhost:5173/app/index.html"},
      {"http://LOCALHOST:80", "http://localhost/"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http://[::1]:3000", "http://[::1]:3000/"},
      {"http://[0:0::1]/", "http://[::1]/"},
  };
  for (const auto& [address, normalised] : cases) {
    auto checked = check_site_address(address);
    // The message reads the error only when the assertion fails, which is when there is one.
    ASSERT_TRUE(checked) << address << ": " << checked.error();
    EXPECT_EQ(*checked, normalised);
  }
}

TEST(CheckSiteAddress, RefusalsCarryTheirSentence) {
  constexpr std::string_view kInvalid = "That address is not valid.";
  constexpr std::string_view kHttps = "Sites open over HTTPS, except a preview on this computer.";
  constexpr std::string_view kCannot = "That address cannot be opened.";
  struct Case {
    std::string_view address;
    std::string_view message;
  };
  const Case cases[] = {
      {"example.com", kInvalid},
      {"", kInvalid},
      {"https://", kInvalid},
      {"http://exa mple.com/", kInvalid},
      {"http://192.168.1.10/", kHttps},
      {"http://example.com/", kHttps},
      {"http://localhost.example/", kHttps},
      {"http://127.0.0.2/", kHttps},
      {"http://memory.localhost/", kHttps},
      {"ftp://localhost/", kCannot},
      {"file:///etc/passwd", kCannot},
      {"data:text/html,x", kCannot},
      {"blob:https://example.com/1", kCannot},
      {"JavaScript:alert(1)", kCannot},
      {"ws://localhost/", kCannot},
  };
  for (const auto& [address, message] : cases) {
    auto checked = check_site_address(address);
    ASSERT_FALSE(checked) << address << " gave " << *checked;
    EXPECT_EQ(checked.error(), message) << address;
  }
  // Built from the constant, so the check follows the shell's scheme if that is renamed.
  EXPECT_EQ(check_site_address(fmt::format("{}://localhost/index.html", kShellAssetScheme)).error(), kCannot);
}

}  // namespace
}  // namespace elvast
