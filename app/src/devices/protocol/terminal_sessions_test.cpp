#include "devices/protocol/terminal_sessions.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devices/protocol/test_guest.h"

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

// The guest answers ATTACH a byte at a time, slowly, never finishing the
// line: the whole answer has the time of any other answer, not that time
// for every byte, so a hostile guest cannot hold the request that opens the
// terminal (and the thread serving it) for minutes.
TEST(TerminalSessions, AnAttachAnswerThatDripsIsRefusedInTheTimeOfAnAnswer) {
  testing::ScriptedGuestChannel guest(
      [](std::string_view request) { return std::string(request.starts_with("NEW ") ? " OK 7\n" : " OK\n"); },
      [](int fd, const testing::ScriptedGuestChannel& self) {
        for (int sent = 0; sent < 40 && !self.stopping(); ++sent) {
          testing::guest_says(fd, "O");
          std::this_thread::sleep_for(500ms);
        }
      });
  auto channel = open_guest_channel(guest.connector());
  ASSERT_TRUE(channel) << channel.error().message;
  const auto started = std::chrono::steady_clock::now();
  auto session = open_terminal_session(**channel, "drip", 80, 24);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), api_error(503, "The sandbox refused the terminal session."));
  EXPECT_LT(took, kReplyTimeout + 2s);
}

}  // namespace
}  // namespace elvast::devices
