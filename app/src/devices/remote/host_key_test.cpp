/*
 * Checks the reading of key lines and the checking of endpoints typed by a person. Key lines go in
 * as text and are compared by kind, fingerprint and kept line; endpoints are compared as whole
 * values or whole errors. The endpoint cases carry the exact error texts, so a change of wording
 * there must be made here too.
 */
#include "devices/remote/host_key.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "devices/remote/remote_endpoint.h"

namespace elvast::devices {
namespace {

// The digest of the 51-byte blob of a real ed25519 key.
constexpr std::string_view kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAIN+WvlEw9e5Dt4iLfwaW7XB22rj5+bII1K+4EulY8URl";

TEST(ParseHostKeyLine, ReadsPublicKeyAndKnownHostsFormsAlike) {
  // Both lines hold the same key, one with outer spaces and a line ending, the other with a host
  // pattern and a tab. The fingerprints must agree, while each result keeps its own line.
  const auto public_key = parse_host_key_line(fmt::format("  ssh-ed25519 {} elvast-devices\r\n", kBlob));
  const auto known_host = parse_host_key_line(fmt::format("[127.0.0.1]:2222\tssh-ed25519 {}", kBlob));
  ASSERT_TRUE(public_key && known_host);
  EXPECT_EQ(public_key->kind, "ssh-ed25519");
  EXPECT_EQ(public_key->fingerprint, known_host->fingerprint);
  // 7 characters of "SHA256:" and 43 of unpadded base64.
  EXPECT_EQ(public_key->fingerprint.size(), 50u);
  EXPECT_TRUE(public_key->fingerprint.starts_with("SHA256:"));
  EXPECT_EQ(public_key->fingerprint.find('='), std::string::npos);
  EXPECT_EQ(public_key->line, fmt::format("ssh-ed25519 {} elvast-devices", kBlob));
  EXPECT_NE(public_key->line, known_host->line);
}

TEST(ParseHostKeyLine, DecodesLenientlyAndRefusesForeignAlphabets) {
  // A host-pattern line whose type lacks the usual prefixes is still read.
  EXPECT_EQ(parse_host_key_line("host rsa-sha2-512 AAAA")->kind, "rsa-sha2-512");
  // Everything after the first "=" is ignored.
  EXPECT_EQ(parse_host_key_line("ssh-rsa QUJD=xx!")->fingerprint, parse_host_key_line("ssh-rsa QUJD")->fingerprint);
  // The first four have too few tokens: "host ssh-ed25519" starts with a host pattern and so lacks
  // a blob. The last two use "-" and "_", which belong to the URL form of base64.
  for (std::string_view line : {"", "   \t ", "ssh-ed25519", "host ssh-ed25519", "ssh-rsa QU-J", "ssh-rsa QU_J"}) {
    EXPECT_EQ(parse_host_key_line(line), std::nullopt) << line;
  }
}

TEST(CheckRemoteEndpoint, TrimsChecksAndUnbracketsAddresses) {
  // White space goes first and the brackets after it, so " [::1] " still ends as "::1".
  auto endpoint = check_remote_endpoint("  pi ", " [::1] ", 2222);
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(*endpoint, (RemoteEndpoint{"pi", "::1", 2222}));
  EXPECT_EQ(endpoint_label(*endpoint), "pi@::1:2222");
  EXPECT_EQ(endpoint_label({"pi", "host", 22}), "pi@host");
  // The longest host and user and both ends of the port range are accepted; the cases below go one
  // step beyond them.
  EXPECT_TRUE(check_remote_endpoint("a", std::string(253, 'h'), 1));
  EXPECT_TRUE(check_remote_endpoint(std::string(32, 'u'), "h", 65535));

  const ApiError bad_user{400, "Give the account name on that computer (letters, digits, '_', '-' or '.')."};
  const ApiError bad_host{400, "Give a host name or address without spaces."};
  const ApiError bad_port{400, "Give a port between 1 and 65535."};
  struct Case {
    std::string user, host;
    std::int64_t port;
    ApiError expected;
  };
  // Each case has one bad part and two good ones, so the error can only belong to that part. "[]"
  // is empty once its brackets are gone.
  const Case cases[] = {
      {"-oProxy", "h", 22, bad_user},        {std::string(33, 'u'), "h", 22, bad_user},
      {"a b", "h", 22, bad_user},            {"", "h", 22, bad_user},
      {"a", "my_host", 22, bad_host},        {"a", std::string(254, 'h'), 22, bad_host},
      {"a", "-oProxyCommand=x", 22, bad_host}, {"a", "[]", 22, bad_host},
      {"a", "h", 0, bad_port},               {"a", "h", 65536, bad_port},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_remote_endpoint(c.user, c.host, c.port).error(), c.expected) << c.user << " " << c.host;
  }
}

}  // namespace
}  // namespace elvast::devices
