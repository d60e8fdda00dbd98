/*
 * Checks how a custom scheme's origin is written and how the scheme is read back from an address,
 * in two forms: as a host label before localhost over http, or as the URL scheme itself with
 * localhost as host.
 */
#include "shell/window_shell.h"

#include <gtest/gtest.h>

namespace elvast::shell {
namespace {

TEST(SchemeAddressTest, EachEngineWritesAndReadsItsOwnForm) {
  EXPECT_EQ(scheme_origin("memory", SchemeAddress::localhost_host), "http://memory.localhost");
  EXPECT_EQ(scheme_origin("memory", SchemeAddress::own_scheme), "memory://localhost");
  struct Case {
    const char* url;
    SchemeAddress address;
    const char* scheme;
  };
  // An empty expected scheme means the address does not fit the given form: an extra host label,
  // plain localhost, https, another host or the other form's address.
  const Case cases[] = {
      {"http://memory.localhost/x", SchemeAddress::localhost_host, "memory"},
      {"http://memory.localhost", SchemeAddress::localhost_host, "memory"},
      {"http://a.memory.localhost/", SchemeAddress::localhost_host, ""},
      {"http://localhost/", SchemeAddress::localhost_host, ""},
      {"https://memory.localhost/", SchemeAddress::localhost_host, ""},
      {"memory://localhost/x", SchemeAddress::localhost_host, ""},
      {"memory://localhost/x?y#z", SchemeAddress::own_scheme, "memory"},
      {"elvast://localhost", SchemeAddress::own_scheme, "elvast"},
      {"memory://elsewhere/x", SchemeAddress::own_scheme, ""},
      {"http://memory.localhost/", SchemeAddress::own_scheme, ""},
      {"about:blank", SchemeAddress::own_scheme, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(scheme_of_address(c.url, c.address), c.scheme) << c.url;
}

}  // namespace
}  // namespace elvast::shell
