#include "devices/protocol/guest_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "threads/named_thread.h"

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

// The reader threads of control channels still alive in this process.
int channel_readers() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == kSandboxControlThread.substr(0, 15)) ++count;
  }
  return count;
}

bool readers_end() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (channel_readers() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A guest on the other end of a socket pair: it reads the control line and
// the first request, then answers with `answer` and keeps its end open.
class ScriptedGuest {
 public:
  explicit ScriptedGuest(std::string answer) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    host_ = UniqueFd(ends[0]);
    guest_ = UniqueFd(ends[1]);
    thread_ = std::thread([this, answer = std::move(answer)] {
      std::string seen;
      char byte = 0;
      while (std::count(seen.begin(), seen.end(), '\n') < 2 && ::read(guest_.get(), &byte, 1) == 1) seen += byte;
      for (std::string_view rest = answer; !rest.empty();) {
        const ssize_t written = ::send(guest_.get(), rest.data(), std::min<std::size_t>(rest.size(), 4'096), MSG_NOSIGNAL);
        if (written <= 0) return;  // the host let go while it was flooded
        rest.remove_prefix(static_cast<std::size_t>(written));
        sent_ += static_cast<std::size_t>(written);
      }
    });
  }
  ~ScriptedGuest() {
    ::shutdown(guest_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::size_t sent() const { return sent_; }

  GuestConnector connector() {
    return [this]() -> std::expected<GuestStream, ApiError> {
      auto stream = split_guest_socket(std::move(host_));
      if (!stream) return std::unexpected(api_error(503, stream.error()));
      return std::move(*stream);
    };
  }

 private:
  UniqueFd host_;
  UniqueFd guest_;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

// Whatever a guest answers to the first PING, the attempt ends with the
// channel's sentence and leaves no reader thread behind.
TEST(GuestChannelTest, AGuestThatBreaksTheProtocolGetsItsSentenceAndNoThreadIsLeft) {
  struct Case {
    std::string answer;
    std::string message;
  };
  std::string flood = "1 OK\n";
  for (int reply = 0; reply < 400'000; ++reply) flood += "7 OK\n";
  const Case cases[] = {
      {"2 OK\n", "The sandbox sent an unexpected response."},
      {"1 MAYBE\n", "The sandbox sent an unsupported response."},
      {std::string(9'000, 'x'), "The sandbox sent an oversized response."},
      {"1 OK +1048577\n", "The sandbox sent an oversized payload."},
      {"", "The sandbox did not answer in time."},
  };
  for (const auto& [answer, message] : cases) {
    ScriptedGuest guest(answer);
    auto opened = open_guest_channel(guest.connector());
    ASSERT_FALSE(opened) << message;
    EXPECT_EQ(opened.error(), api_error(503, message));
    EXPECT_TRUE(readers_end()) << message;
  }

  // A guest that floods the channel with replies: the reader holds at most
  // two, the first foreign one fails the channel, and every later request
  // fails at once with the first sentence.
  ScriptedGuest guest(flood);
  auto opened = open_guest_channel(guest.connector());
  ASSERT_TRUE(opened) << opened.error().message;
  auto channel = *opened;
  EXPECT_EQ(channel->request("INFO", {}, {}).error(), api_error(503, "The sandbox sent an unexpected response."));
  EXPECT_EQ(channel->failure(), "The sandbox sent an unexpected response.");
  EXPECT_EQ(channel->request("PING", {}, {}).error(), api_error(503, "The sandbox sent an unexpected response."));
  // The reader stopped taking replies, so the guest's two megabytes stay
  // unsent once the socket's buffers are full.
  while (guest.sent() < 100'000) std::this_thread::yield();
  EXPECT_LT(guest.sent(), flood.size());
  channel.reset();
  opened = std::unexpected(api_error(500, "dropped"));
  EXPECT_TRUE(readers_end()) << "the flooded reader ends with its channel";
}

}  // namespace
}  // namespace elvast::devices
