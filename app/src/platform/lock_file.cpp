#include "platform/lock_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

namespace elvast {

// flock, not fcntl record locks: fcntl locks belong to the process, so a second
// handle in the same process would be granted the lock and closing any handle
// of the file would drop it.
std::expected<LockFile, LockError> open_lock(const std::filesystem::path& path, bool wait) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd.valid()) return std::unexpected(LockError{false, system_error_text(errno)});
  int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(LockError{true, fmt::format("{} is held by another process.", path.string())});
    }
    return std::unexpected(LockError{false, system_error_text(errno)});
  }
  return LockFile(path, std::move(fd));
}

std::expected<LockFile, LockError> try_lock_file(const std::filesystem::path& path) { return open_lock(path, false); }

std::expected<LockFile, LockError> wait_lock_file(const std::filesystem::path& path) { return open_lock(path, true); }

}  // namespace elvast
