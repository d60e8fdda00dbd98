/*
 * Moves bytes over a guest socket and splits that socket into a reader and a writer that separate
 * threads can own. Both halves hold descriptors of the same socket, so timeouts set before the
 * split apply to both, and destroying the writer also ends the reader's stream.
 * connect_loopback_guest makes such a pair from a TCP connection to this machine.
 */
#include "devices/protocol/guest_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace elvast::devices {
namespace {

// Only whole seconds are passed on; a fraction of a second in the constant would be dropped.
void set_timeouts(int fd) {
  timeval timeout{};
  timeout.tv_sec = kGuestSocketTimeout.count() / 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string system_text(int code) { return std::strerror(code); }

}  // namespace

// Zero bytes with timed_out false means the peer closed the stream; with timed_out true the socket
// timeout passed and the stream is still open. Callers must test the flag before the count.
std::expected<GuestReader::Received, std::string> GuestReader::receive(std::span<char> buffer) const {
  while (true) {
    const ssize_t got = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (got >= 0) return Received{static_cast<std::size_t>(got), false};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Received{0, true};
    return std::unexpected(system_text(errno));
  }
}

// The deadline is fixed at entry and the remainder worked out anew on each pass, so signals cannot
// stretch the wait. With less than one millisecond left it reports a timeout without polling.
std::expected<GuestReader::Received, std::string> GuestReader::receive(std::span<char> buffer,
                                                                      std::chrono::milliseconds within) const {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{socket_.get(), POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return std::unexpected(system_text(errno));
    if (ready == 0) return Received{0, true};
    return receive(buffer);
  }
}

GuestWriter::~GuestWriter() {
  // Closing this descriptor alone would leave the reader's copy open. shutdown acts on the shared
  // socket, so a blocked receive returns zero bytes.
  if (socket_.valid()) ::shutdown(socket_.get(), SHUT_RDWR);
}

// Loops because send may take only part of the bytes. A send timeout is returned as an error, and
// some bytes may already have gone out by then.
std::expected<void, std::string> GuestWriter::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; the default SIGPIPE would end the
    // process.
    const ssize_t sent = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return std::unexpected(system_text(sent < 0 ? errno : EPIPE));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

std::expected<GuestStream, std::string> split_guest_socket(UniqueFd socket) {
  set_timeouts(socket.get());
  const int copy = ::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(system_text(errno));
  GuestStream stream;
  stream.reader = std::make_unique<GuestReader>(UniqueFd(copy));
  stream.writer = std::make_unique<GuestWriter>(std::move(socket));
  return stream;
}

std::expected<GuestStream, ApiError> connect_loopback_guest(std::uint16_t port) {
  const ApiError not_listening = api_error(503, "The fixture guest is not listening.");
  // Opened non-blocking so that the wait for the connection can be limited to three seconds by
  // poll.
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) return std::unexpected(not_listening);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(not_listening);
    pollfd waiting{socket.get(), POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writability alone does not prove success, as a refused connection also wakes poll; SO_ERROR
    // tells the two apart.
    if (::poll(&waiting, 1, 3000) != 1 || ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
      return std::unexpected(not_listening);
    }
  }
  // Back to blocking, because the socket timeouts matter only there. Left non-blocking, receive
  // would report a timeout at once and a reader loop would spin.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Sends short request lines at once instead of holding them back to be merged with later data.
  const int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto stream = split_guest_socket(std::move(socket));
  if (!stream) return std::unexpected(api_error(503, "The fixture guest connection could not be shared."));
  return std::move(*stream);
}

}  // namespace elvast::devices
