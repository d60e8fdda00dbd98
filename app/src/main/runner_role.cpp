#include "main/runner_role.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/timestamp.h"
#include "platform/lock_file.h"

namespace elvast {

void append_runner_log(const std::filesystem::path& folder, std::string_view message) {
  const int fd = ::open((folder / kRunnerLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = fmt::format("{} {}\n", now_timestamp(), message);
  // One write keeps the line whole beside other writers of the log.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int run_runner_role(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "The runner folder could not be made (%s).\n", error.message().c_str());
    return 2;
  }
  auto lock = try_lock_file(folder / kRunnerLockName);
  if (!lock && lock.error().busy) {
    append_runner_log(folder, "another runner holds the lock; leaving");
    return 0;
  }
  if (!lock) {
    std::fprintf(stderr, "The runner lock could not be taken (%s).\n", lock.error().message.c_str());
    return 3;
  }
  // The runner's work (delivery jobs, chat turns, curation runs) is queued by
  // subsystems this build does not have yet, so there is nothing to claim.
  return 0;
}

}  // namespace elvast
