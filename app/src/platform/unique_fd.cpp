#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

namespace elvast {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFd::reset() {
  // close() is never retried: on Linux the descriptor is released even when
  // it reports EINTR, and a retry could close a descriptor reused meanwhile.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<std::size_t, std::string> UniqueFd::read_some(std::span<char> buffer) const {
  for (;;) {
    ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(system_error_text(errno));
  }
}

std::expected<void, std::string> UniqueFd::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd_, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<void, std::string> UniqueFd::write_all_within(std::string_view bytes,
                                                            std::chrono::milliseconds limit) const {
  // Each write is at most one atomic pipe chunk and waits for room first, so
  // no single call can block once the reader has stopped.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("timed out"));
    pollfd ready{.fd = fd_, .events = POLLOUT, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    if (polled == 0) continue;
    ssize_t count = ::write(fd_, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not be `buffer`.
  return ::strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace elvast
