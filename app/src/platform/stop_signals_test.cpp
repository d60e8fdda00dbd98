#include "platform/stop_signals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace elvast {
namespace {

// A forked child that takes the stop signals; with `report` set, the first
// signal writes one byte into the pipe instead of ending the child.
struct SignalledChild {
  pid_t pid = -1;
  int reports = -1;

  explicit SignalledChild(bool report) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      take_stop_signals();
      const int out = fds[1];
      if (report) on_stop_signal([out] { (void)!::write(out, "q", 1); });
      (void)!::write(out, "r", 1);  // ready: the signals are taken
      while (true) ::pause();
    }
    ::close(fds[1]);
    reports = fds[0];
    EXPECT_EQ(next_byte(), 'r');
  }
  ~SignalledChild() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(reports);
  }

  char next_byte() const {
    char byte = 0;
    return ::read(reports, &byte, 1) == 1 ? byte : '\0';
  }
  // The exit code, once the child has ended.
  int exit_code() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
};

TEST(StopSignals, FirstSignalRunsTheHandlerAndASecondEndsTheProcess) {
  SignalledChild child(/*report=*/true);
  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(child.next_byte(), 'q');
  ASSERT_EQ(::kill(child.pid, SIGINT), 0);
  EXPECT_EQ(child.exit_code(), 128 + SIGINT);
}

TEST(StopSignals, WithoutAHandlerTheProcessEndsAsTheDefaultWouldReport) {
  SignalledChild child(/*report=*/false);
  ASSERT_EQ(::kill(child.pid, SIGHUP), 0);
  EXPECT_EQ(child.exit_code(), 128 + SIGHUP);
}

}  // namespace
}  // namespace elvast
