#include "devices/protocol/terminal_sessions.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace elvast::devices {
namespace {

using namespace std::chrono_literals;

// Reads one line from a guest's end of a connection; empty at its end.
std::string read_line(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1) {
    line += byte;
    if (byte == '\n') break;
  }
  return line;
}

void say(int fd, std::string_view text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// A guest that answers the control channel as a guest does (every request
// OK, NEW naming session 7) and hands every further connection, a terminal
// session's, to `terminal` once its ATTACH line has come.
class SessionGuest {
 public:
  explicit SessionGuest(std::function<void(int)> terminal) : terminal_(std::move(terminal)) {}
  ~SessionGuest() {
    std::lock_guard guard(mutex_);
    for (auto& end : guest_ends_) ::shutdown(end.get(), SHUT_RDWR);
    stopping_ = true;
    for (auto& thread : threads_) thread.join();
  }

  GuestConnector connector() {
    return [this]() -> std::expected<GuestStream, ApiError> {
      int ends[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(api_error(503, "pair"));
      std::lock_guard guard(mutex_);
      const int guest = ends[1];
      guest_ends_.emplace_back(guest);
      const bool control = connections_++ == 0;
      threads_.emplace_back([this, guest, control] { control ? answer_control(guest) : attach(guest); });
      auto stream = split_guest_socket(UniqueFd(ends[0]));
      if (!stream) return std::unexpected(api_error(503, stream.error()));
      return std::move(*stream);
    };
  }

  bool stopping() const { return stopping_; }

 private:
  void answer_control(int fd) {
    read_line(fd);  // CONTROL
    for (std::string line = read_line(fd); !line.empty(); line = read_line(fd)) {
      const std::string sequence = line.substr(0, line.find(' '));
      say(fd, sequence + (line.find(" NEW ") != std::string::npos ? " OK 7\n" : " OK\n"));
    }
  }
  void attach(int fd) {
    read_line(fd);  // ATTACH 7
    terminal_(fd);
  }

  std::function<void(int)> terminal_;
  std::mutex mutex_;
  std::vector<UniqueFd> guest_ends_;
  std::vector<std::thread> threads_;
  int connections_ = 0;
  std::atomic<bool> stopping_{false};
};

// The guest answers ATTACH a byte at a time, slowly, never finishing the
// line: the whole answer has the time of any other answer, not that time
// for every byte, so a hostile guest cannot hold the request that opens the
// terminal (and the thread serving it) for minutes.
TEST(TerminalSessions, AnAttachAnswerThatDripsIsRefusedInTheTimeOfAnAnswer) {
  SessionGuest* self = nullptr;
  SessionGuest guest([&self](int fd) {
    for (int sent = 0; sent < 40 && !self->stopping(); ++sent) {
      say(fd, "O");
      std::this_thread::sleep_for(500ms);
    }
  });
  self = &guest;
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
