/*
 * Reads a file through a descriptor that the object owns from open until its destructor. Each read
 * is one system call, repeated only when a signal interrupts it, so it may fill less than the
 * buffer.
 */
#include "core/byte_source.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace elvast {

std::expected<FileByteSource, IoError> FileByteSource::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  return FileByteSource(fd);
}

// The source gives up its descriptor; otherwise both destructors would close the same number.
FileByteSource::FileByteSource(FileByteSource&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileByteSource::~FileByteSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> FileByteSource::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(io_error_from_errno(errno).message);
  }
}

}  // namespace elvast
