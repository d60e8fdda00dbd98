#pragma once
// Tests only: a guest on the far end of socket pairs that answers the
// control channel's requests as a test scripts them, and hands every further
// connection (a terminal session's) to the test once its ATTACH line came.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devices/protocol/guest_stream.h"

namespace elvast::devices::testing {

// One line from a guest's end of a connection, its line feed kept; empty at
// the connection's end.
inline std::string read_guest_line(int fd) {
  std::string line;
  char byte = 0;
  while (::read(fd, &byte, 1) == 1) {
    line += byte;
    if (byte == '\n') break;
  }
  return line;
}

inline void guest_says(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

class ScriptedGuestChannel {
 public:
  // `answer` is given each request line without its sequence number and line
  // feed ("PING", "LS %2F 0 500") and gives the reply after the sequence
  // number (" OK\n"); `terminal` is given each terminal connection.
  using Answer = std::function<std::string(std::string_view request)>;
  using Terminal = std::function<void(int fd, const ScriptedGuestChannel& guest)>;

  explicit ScriptedGuestChannel(Answer answer, Terminal terminal = {})
      : answer_(std::move(answer)), terminal_(std::move(terminal)) {}
  ~ScriptedGuestChannel() {
    stopping_ = true;
    std::lock_guard guard(mutex_);
    for (auto& end : guest_ends_) ::shutdown(end.get(), SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
  }
  ScriptedGuestChannel(const ScriptedGuestChannel&) = delete;
  ScriptedGuestChannel& operator=(const ScriptedGuestChannel&) = delete;

  bool stopping() const { return stopping_; }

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

 private:
  void answer_control(int fd) {
    read_guest_line(fd);  // CONTROL
    for (std::string line = read_guest_line(fd); !line.empty(); line = read_guest_line(fd)) {
      const auto space = line.find(' ');
      const std::string_view request = std::string_view(line).substr(space + 1, line.size() - space - 2);
      guest_says(fd, line.substr(0, space) + answer_(request));
    }
  }
  void attach(int fd) {
    read_guest_line(fd);  // ATTACH <session>
    if (terminal_) terminal_(fd, *this);
  }

  Answer answer_;
  Terminal terminal_;
  std::mutex mutex_;
  std::vector<UniqueFd> guest_ends_;
  std::vector<std::thread> threads_;
  int connections_ = 0;
  std::atomic<bool> stopping_{false};
};

}  // namespace elvast::devices::testing
