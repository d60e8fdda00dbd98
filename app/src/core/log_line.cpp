#include "core/log_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/timestamp.h"

namespace elvast {

void append_log_line(const std::filesystem::path& file, std::string_view message) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = fmt::format("{} {}\n", now_timestamp(), message);
  // A short or failed write loses the line only; the log is best effort.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace elvast
