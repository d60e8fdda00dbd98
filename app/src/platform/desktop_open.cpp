#include "platform/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "platform/unique_fd.h"

extern char** environ;

namespace elvast {

std::expected<void, std::string> open_with_desktop(const std::string& target) {
  if (target.empty() || target.starts_with('-')) return std::unexpected("That cannot be opened.");
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  int failed = posix_spawnp(&child, "xdg-open", nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) {
    return std::unexpected(fmt::format("The system opener could not be started ({}).", system_error_text(failed)));
  }
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return {};
}

}  // namespace elvast
