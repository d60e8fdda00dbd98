/*
 * Plays the browser with a plain client socket against a real listener, in one thread. This works
 * because the kernel completes a connection while it is still queued, so connect returns before
 * accept is called. A second test checks which addresses the system browser refuses.
 */
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/system_browser.h"

namespace elvast {
namespace {

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
  return socket;
}

TEST(LoopbackListener, AcceptsLoopbackPeersAndBoundsEveryWait) {
  auto listener = LoopbackListener::open();
  ASSERT_TRUE(listener.has_value()) << listener.error();
  EXPECT_NE(listener->port(), 0);
  // Nothing waiting: the wait ends empty.
  EXPECT_EQ(listener->accept(std::chrono::milliseconds(10)).value(), std::nullopt);

  const UniqueFd browser = connect_to(listener->port());
  auto accepted = listener->accept(std::chrono::milliseconds(1000)).value();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE(accepted->peer_is_loopback());

  ASSERT_TRUE(accepted->set_receive_timeout(std::chrono::milliseconds(20)).has_value());
  char buffer[16];
  // The peer has sent nothing yet, so only the 20 ms time-out set above ends this call.
  EXPECT_TRUE(accepted->receive(buffer).value().timed_out);
  ASSERT_TRUE(browser.write_all("GET /").has_value());
  const auto received = accepted->receive(buffer).value();
  EXPECT_EQ(std::string_view(buffer, received.bytes), "GET /");
  ASSERT_TRUE(accepted->send_all("HTTP/1.1 200 OK\r\n").has_value());
  char answer[32];
  // The status line is 15 characters, and with its CR and LF 17 bytes.
  EXPECT_EQ(browser.read_some(answer).value(), 17u);

  listener->close();
  // A closed listener gives an error, not the empty result of a wait in which nobody came.
  EXPECT_FALSE(listener->accept(std::chrono::milliseconds(1)).has_value());
}

TEST(SystemBrowser, OpensOnlyWebAddresses) {
  // None of these is an http or https address, and "--help" has the form of a command-line option.
  for (std::string_view address : {"file:///etc/passwd", "javascript:alert(1)", "--help", ""}) {
    EXPECT_FALSE(open_in_system_browser(address).has_value()) << address;
  }
}

}  // namespace
}  // namespace elvast
