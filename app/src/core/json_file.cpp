/*
 * Reads whole files through POSIX descriptors in chunks of up to 64 KiB, and parses one as JSON.
 * read_json_file sits on read_file_bytes and drops the reason for a failure;
 * read_regular_file_bytes adds checks on what was opened and how much it holds.
 */
#include "core/json_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/json_reader.h"

namespace elvast {

std::expected<std::string, IoError> read_file_bytes(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // Taken before close, which may overwrite errno.
      IoError error = io_error_from_errno(errno);
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::expected<std::string, IoError> read_regular_file_bytes(const std::filesystem::path& path, std::uintmax_t limit) {
  // O_NONBLOCK lets the open of a FIFO return without a writer; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  struct stat info {};
  std::optional<IoError> refused;
  // Asks the open descriptor, not the path, so the checks hold for the file that is read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    refused = io_error_from_errno(errno);
  } else if (!S_ISREG(info.st_mode)) {
    refused = IoError{EINVAL, "it is not a regular file"};
  } else if (static_cast<std::uintmax_t>(info.st_size) > limit) {
    refused = IoError{EFBIG, "it is too large"};
  }
  std::string bytes;
  char buffer[65536];
  // A refusal skips or ends the loop, so success and failure both pass the one close below.
  while (!refused) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      // After EINTR refused stays empty and the read is tried again.
      if (errno != EINTR) refused = io_error_from_errno(errno);
      continue;
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() > limit) refused = IoError{EFBIG, "it is too large"};
  }
  ::close(fd);
  if (refused) return std::unexpected(std::move(*refused));
  return bytes;
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto value = read_json(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace elvast
