#include "platform/user_namespace.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace elvast {
namespace {

// Namespaces are made on several threads at once (each read of the devices
// overview makes one): the maker forked for one call must not hold the
// descriptors another call waits on, or both calls wait for ever. The calls
// run in a process of their own, so that a wait that never ends can be
// ended with every process it made.
TEST(UserNamespace, ManyMadeAtOnceAllEnd) {
  if (!new_user_namespace({0, ::getuid()}, {0, ::getgid()})) GTEST_SKIP() << "no user namespace can be made here";
  const pid_t calls = ::fork();
  ASSERT_GE(calls, 0);
  if (calls == 0) {
    ::setpgid(0, 0);
    std::vector<std::thread> threads;
    std::atomic<bool> failed{false};
    for (int thread = 0; thread < 6; ++thread) {
      threads.emplace_back([&] {
        for (int call = 0; call < 40; ++call) {
          if (!new_user_namespace({0, ::getuid()}, {0, ::getgid()})) failed = true;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ::_exit(failed ? 1 : 0);
  }
  ::setpgid(calls, calls);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(calls, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-calls, SIGKILL);
      ::waitpid(calls, &status, 0);
      FAIL() << "the calls were still waiting after a minute";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a namespace could not be made";
}

// A process of the namespace, however many capabilities it holds there,
// cannot make a further user namespace inside it.
TEST(UserNamespace, NoFurtherNamespaceCanBeMadeInside) {
  auto space = new_user_namespace({0, ::getuid()}, {0, ::getgid()});
  if (!space) GTEST_SKIP() << "no user namespace can be made here: " << space.error();
  const pid_t inside = ::fork();
  ASSERT_GE(inside, 0);
  if (inside == 0) {
    if (::setns(space->get(), CLONE_NEWUSER) != 0) ::_exit(2);
    ::_exit(::unshare(CLONE_NEWUSER) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(inside, &status, 0), inside);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 2 ? "the namespace could not be joined"
                                                                  : "a namespace was made inside");
}

}  // namespace
}  // namespace elvast
