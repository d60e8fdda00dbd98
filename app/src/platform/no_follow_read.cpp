/*
 * Opens a file once and takes both its description and its bytes from that one handle, so a path
 * swapped in between cannot mix two files.
 */
#include "platform/no_follow_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace elvast {

std::expected<NoFollowRead, IoError> read_without_following(const std::filesystem::path& path, std::uint64_t limit) {
  // AT_FDCWD makes a relative path start at the current folder; an absolute path ignores it.
  return read_without_following_at(AT_FDCWD, path.c_str(), limit);
}

std::expected<NoFollowRead, IoError> read_without_following_at(int folder, const char* name, std::uint64_t limit) {
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::unexpected(io_error_from_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(io_error_from_errno(errno));
  NoFollowRead read;
  read.regular = S_ISREG(info.st_mode);
  read.announced = static_cast<std::uint64_t>(info.st_size);
  if (!read.regular || read.announced > limit) return read;
  // One byte past the limit shows a file that grew after it was examined.
  const std::uint64_t wanted = limit + 1;
  // The spare byte lets the end be seen without growing: a 100-byte file under a limit of 1000
  // gets a buffer of 101, one read fills 100 and the next returns 0. If the file grew, the buffer
  // grows too, up to 1001 bytes.
  read.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, read.announced + 1)));
  std::size_t filled = 0;
  while (filled < wanted) {
    if (filled == read.bytes.size()) read.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, filled * 2 + 4096)));
    const ssize_t got = ::read(fd.get(), read.bytes.data() + filled, read.bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error_from_errno(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  read.bytes.resize(filled);
  return read;
}

}  // namespace elvast
