#pragma once
// The system-call filter of a confined child. Neither Landlock nor a mount
// namespace stands between a process and a local socket it can name (the
// person's session bus, the user's service manager, the display server, an
// SSH agent, a container engine), and any of them starts a program outside
// the wall or types into the person's windows. So a confined process cannot
// make a local socket at all; a pair of connected ones (socketpair), which
// reach nothing outside, stays. io_uring, whose operations would bypass the
// filter, is refused too (programs fall back to ordinary calls), and so is
// every call made through another architecture's system-call table. The
// kernel's keyrings, which no wall of files or sockets covers and where a
// person's login leaves secrets (the password that unlocks their keyring,
// network tickets), cannot be used at all.
#include <linux/filter.h>

#include <expected>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace elvast {

class SocketFilter {
 public:
  SocketFilter();
  SocketFilter(const SocketFilter&) = delete;
  SocketFilter& operator=(const SocketFilter&) = delete;

  // In the child: no new privileges, then the filter. Async-signal-safe;
  // false (errno set) when the kernel refuses.
  bool install() const;
  // The filter as bubblewrap's --seccomp reads it, in a memory file.
  std::expected<UniqueFd, std::string> as_file() const;

 private:
  std::vector<sock_filter> code_;
  sock_fprog program_{};
};

}  // namespace elvast
