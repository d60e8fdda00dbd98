#pragma once
// Tests only: a local socket listening at a path, standing in for a guest or
// for another program's socket that a channel must never reach.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace elvast::devices::testing {

inline UniqueFd listening_socket_at(const std::filesystem::path& path) {
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(listener.get(), 4), 0);
  return listener;
}

// Whether a connection waits to be taken, within `within_ms`.
inline bool connection_waiting(const UniqueFd& listener, int within_ms = 200) {
  pollfd waiting{listener.get(), POLLIN, 0};
  return ::poll(&waiting, 1, within_ms) == 1;
}

}  // namespace elvast::devices::testing
