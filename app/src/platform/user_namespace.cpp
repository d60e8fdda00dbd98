#include "platform/user_namespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/child_launch.h"

namespace elvast {
namespace {

std::expected<void, std::string> write_file(const std::string& path, const std::string& text) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.valid()) return std::unexpected(system_error_text(errno));
  return file.write_all(text);
}

// In the new namespace's only process, while it holds every capability
// there: no process of the namespace can make another one inside it, which
// would hold every capability over namespaces of its own. Async-signal-safe.
bool forbid_further_namespaces() {
  const int limit = ::open("/proc/sys/user/max_user_namespaces", O_WRONLY | O_CLOEXEC);
  if (limit < 0) return false;
  const bool written = ::write(limit, "0\n", 2) == 2;
  ::close(limit);
  return written;
}

}  // namespace

std::expected<UniqueFd, std::string> new_user_namespace(IdMapping uid, IdMapping gid) {
  // A connected pair: the child says on its end whether it entered the
  // namespace, then waits until this end closes.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(system_error_text(errno));
  UniqueFd here(ends[0]);
  UniqueFd there(ends[1]);
  // The child only enters the new namespace and waits to be let go: between
  // fork and exit a copy of a multithreaded process may make system calls
  // and nothing else.
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(system_error_text(errno));
  if (child == 0) {
    // It keeps only its own end: a copy of the end another thread is making
    // a namespace with, held here, would keep that thread's child waiting
    // for as long as this one waits, and that child may hold this one's end
    // in the same way.
    close_descriptors_except(there.get());
    char byte = ::unshare(CLONE_NEWUSER) == 0 && forbid_further_namespaces() ? 'u' : 'x';
    if (::write(there.get(), &byte, 1) != 1) ::_exit(1);
    while (::read(there.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  there.reset();
  const auto reap = [&] {
    here.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  };
  std::array<char, 1> said{};
  auto answer = here.read_some(said);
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
