#include "core/json_file.h"

#include <cerrno>

#include <fcntl.h>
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
      IoError error = io_error_from_errno(errno);
      ::close(fd);
      return std::unexpected(std::move(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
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
