#include "platform/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

namespace elvast {
namespace {

std::expected<void, std::string> write_file(const std::string& path, const std::string& text) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(system_error_text(errno));
  return file.write_all(text);
}

}  // namespace

std::expected<UniqueFd, std::string> new_user_namespace(IdMapping uid, IdMapping gid) {
  auto made = make_pipe();
  auto release = make_pipe();
  if (!made || !release) return std::unexpected(made ? release.error() : made.error());
  // The child only enters the new namespace and waits to be let go: between
  // fork and exit a copy of a multithreaded process may make system calls
  // and nothing else.
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(system_error_text(errno));
  if (child == 0) {
    // Its copies of the ends it does not use go, or its wait would never end.
    ::close(release->write_end.get());
    ::close(made->read_end.get());
    char byte = ::unshare(CLONE_NEWUSER) == 0 ? 'u' : 'x';
    if (::write(made->write_end.get(), &byte, 1) != 1) ::_exit(1);
    while (::read(release->read_end.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  made->write_end.reset();
  release->read_end.reset();
  const auto reap = [&] {
    release->write_end.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  std::array<char, 1> said{};
  auto answer = made->read_end.read_some(said);
  if (!answer || *answer != 1 || said[0] != 'u') {
    reap();
    return std::unexpected(answer && *answer == 1 ? std::string("the system refused a new user namespace")
                                                  : std::string("the namespace's maker ended early"));
  }
  const std::string process = fmt::format("/proc/{}", child);
  UniqueFd space(::open((process + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
  std::expected<void, std::string> mapped =
      space.valid() ? write_file(process + "/uid_map", fmt::format("{} {} 1\n", uid.inside, uid.outside))
                    : std::unexpected(system_error_text(errno));
  if (mapped) mapped = write_file(process + "/gid_map", fmt::format("{} {} 1\n", gid.inside, gid.outside));
  reap();
  if (!mapped) return std::unexpected(mapped.error());
  return space;
}

}  // namespace elvast
