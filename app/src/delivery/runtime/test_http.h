#pragma once
// A raw HTTP exchange with a loopback server, for tests: the request bytes
// go out as given and the whole answer is read until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvast::delivery::testing {

// A connected socket, or -1.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string read_until_closed(int fd) {
  std::string answer;
  char buffer[4096];
  while (true) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  return answer;
}

// The whole answer, or none when the server could not be reached. With a
// `wait` (milliseconds), a server that neither answers nor closes within it
// gives what came so far rather than a test that hangs.
inline std::optional<std::string> exchange(std::uint16_t port, std::string_view request, int wait = 0) {
  int fd = connect_loopback(port);
  if (fd < 0) return std::nullopt;
  if (wait > 0) {
    const timeval limit{wait / 1000, (wait % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_until_closed(fd);
  ::close(fd);
  return answer;
}

inline std::string host_header(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

}  // namespace elvast::delivery::testing
