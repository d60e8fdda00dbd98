#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace elvast {
namespace {

// Splits the time into whole seconds and the microseconds left over: 1500 ms becomes 1 s and
// 500000 µs. To the kernel a time-out of zero means none at all, so calls may then wait without
// end.
std::expected<void, std::string> set_timeout(int socket, int option, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(socket, SOL_SOCKET, option, &value, sizeof value) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return {};
}

bool is_loopback(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

}  // namespace

std::expected<void, std::string> LoopbackConnection::set_receive_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(socket_.get(), SO_RCVTIMEO, timeout);
}

std::expected<void, std::string> LoopbackConnection::set_send_timeout(std::chrono::milliseconds timeout) const {
  return set_timeout(socket_.get(), SO_SNDTIMEO, timeout);
}

std::expected<LoopbackConnection::Received, std::string> LoopbackConnection::receive(std::span<char> buffer) const {
  for (;;) {
    const ssize_t count = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (count >= 0) return Received{static_cast<std::size_t>(count), false};
    if (errno == EINTR) continue;
    // On a blocking socket these errors mean that SO_RCVTIMEO ran out. They are reported apart
    // from 0 bytes, which is the peer's end when the buffer has room.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{0, true};
    return std::unexpected(system_error_text(errno));
  }
}

std::expected<LoopbackConnection::Received, std::string> LoopbackConnection::receive_within(
    std::span<char> buffer, std::chrono::milliseconds wait) const {
  for (;;) {
    const ssize_t count = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (count >= 0) return Received{static_cast<std::size_t>(count), false};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(system_error_text(errno));
    pollfd ready{socket_.get(), POLLIN, 0};
    // poll takes a negative time as "wait without end", so a negative wait counts as 0. When the
    // socket turns ready the loop goes back to recv, which also tells the peer's end or a socket
    // error.
    const int polled = ::poll(&ready, 1, static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, INT32_MAX)));
    if (polled < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
    if (polled == 0) return Received{0, true};
  }
}

std::expected<void, std::string> LoopbackConnection::wait_until_ready(
    short events, std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    // Rounded up, 0.3 ms left still waits 1 ms; rounded down it would count as 0 and time out
    // before the deadline. The rest is computed anew each round, so signals do not lengthen the
    // wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("Connection timed out"));
    pollfd ready{socket_.get(), events, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), INT32_MAX)));
    if (polled > 0) return {};
    if (polled < 0 && errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> LoopbackConnection::send_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a peer that has gone into an EPIPE error; without it SIGPIPE
    // would by default end the process. A send may take only part of the bytes, and the loop goes
    // on with the rest.
    const ssize_t count = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, std::string> LoopbackConnection::send_all_before(
    std::span<const std::string_view> pieces, std::chrono::steady_clock::time_point deadline,
    const std::function<void()>& before_waiting) const {
  bool waited = false;
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    // Empty pieces must stay out: with only an empty one left, sendmsg would return 0, `first`
    // would not move and the loop would not end. The entries point into the caller's bytes, which
    // sendmsg only reads.
    if (!piece.empty()) left.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < left.size()) {
    // Each send takes what the socket's buffer holds without waiting; only a
    // full buffer waits, for the peer to read, until the deadline.
    msghdr message{};
    message.msg_iov = left.data() + first;
    message.msg_iovlen = left.size() - first;
    const ssize_t count = ::sendmsg(socket_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(system_error_text(errno));
      if (!waited && before_waiting) before_waiting();
      waited = true;
      if (auto ready = wait_until_ready(POLLOUT, deadline); !ready) return ready;
      continue;
    }
    // Takes the sent bytes off the front of the list. With pieces of 5 and 10 bytes and 8 sent,
    // the first is used up and `first` moves on, then 3 come off the second, whose last 7 bytes
    // start the next send.
    for (auto sent = static_cast<std::size_t>(count); sent > 0;) {
      iovec& piece = left[first];
      const std::size_t taken = std::min(sent, piece.iov_len);
      piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
      piece.iov_len -= taken;
      sent -= taken;
      if (piece.iov_len == 0) ++first;
    }
  }
  return {};
}

// shutdown leaves the descriptor open, so its number cannot pass to another file while a second
// thread is still using it.
void LoopbackConnection::interrupt() const { ::shutdown(socket_.get(), SHUT_RDWR); }

void LoopbackConnection::finish_answer(std::size_t limit, std::chrono::steady_clock::time_point deadline) const {
  if (::shutdown(socket_.get(), SHUT_WR) != 0) return;
  char dropped[16384];
  // Both bounds are needed: the limit stops a peer that sends quickly, the deadline one that sends
  // slowly or stays silent. The limit is checked between reads, so the last read may go past it by
  // less than one buffer.
  for (std::size_t read = 0; read < limit;) {
    if (!wait_until_ready(POLLIN, deadline)) return;
    const ssize_t count = ::recv(socket_.get(), dropped, sizeof dropped, MSG_DONTWAIT);
    if (count == 0) return;
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return;
    }
    read += static_cast<std::size_t>(count);
  }
}

std::expected<LoopbackListener, std::string> LoopbackListener::open() {
  // Without SOCK_NONBLOCK, accept4 could hang when the connection that poll reported is gone by
  // the time it is taken.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(system_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A short queue drops the last handshake packet of a burst of peers, which
  // then count as connected here only a second later, after peers that came
  // after them: the queue takes every peer of a burst in order.
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), SOMAXCONN) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  // bind was given port 0, so the number the system picked has to be read back.
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return LoopbackListener(std::move(socket), ntohs(address.sin_port));
}

std::expected<std::optional<LoopbackConnection>, std::string> LoopbackListener::accept(
    std::chrono::milliseconds wait) const {
  if (!socket_.valid()) return std::unexpected(std::string("The listener is closed."));
  pollfd ready{socket_.get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
    return std::unexpected(system_error_text(errno));
  }
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  // The accepted socket blocks (its own time-outs bound each call).
  UniqueFd connection(::accept4(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!connection.valid()) {
    // accept4 is tried even after poll timed out or was interrupted, and EAGAIN then means nobody
    // came. A peer that gave up while queued (ECONNABORTED) counts as none too, so the caller can
    // simply ask again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return std::optional<LoopbackConnection>();
    }
    return std::unexpected(system_error_text(errno));
  }
  return std::optional<LoopbackConnection>(LoopbackConnection(std::move(connection), is_loopback(peer)));
}

}  // namespace elvast
