#pragma once
// Helpers for tests only (included by *_test.cpp files, never by the program).
#include <csignal>
#include <cstdlib>
#include <functional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace elvast::testing {

// Runs `body` in a forked child whose files cannot grow past `max_bytes`, the
// way a full disk or a crash mid-write cuts a file short. Returns the child's
// exit code (body's result), or -1 when it did not exit normally.
inline int run_with_file_size_limit(rlim_t max_bytes, const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing
    rlimit limit{max_bytes, max_bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace elvast::testing
