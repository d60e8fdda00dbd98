// Attacks from inside a real sandbox on this computer, each of which must
// fail: the sandbox's programs are anyone's, and whatever they do stays in
// the sandbox. They run as this program's account (root on the test
// machines) and again as an ordinary account.
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "devices/bubblewrap/test_sandbox.h"
#include "devices/protocol/test_local_socket.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

using SandboxAttack = testing::SandboxTest;

// The channel's socket lives in a folder of this computer that the sandbox
// never sees: nothing inside can replace it with a link to another socket of
// the person's account, and nothing planted beside it outlasts a start.
TEST_F(SandboxAttack, TheChannelIsOutOfTheSandboxsReachAndNothingPlantedBesideItIsUsed) {
  const fs::path channel_folder = machine_.disk_path.parent_path() / "channel";
  fs::create_directories(channel_folder);
  UniqueFd decoy = testing::listening_socket_at(data_ / "decoy.sock");
  fs::create_symlink(data_ / "decoy.sock", channel_folder / "guest.sock");
  std::ofstream(channel_folder / "planted") << "x";

  auto channel = started_sandbox();
  if (skipped_) GTEST_SKIP() << *skipped_;
  ASSERT_TRUE(channel);
  EXPECT_FALSE(testing::connection_waiting(decoy, 0)) << "the planted link was never followed";
  EXPECT_FALSE(fs::exists(channel_folder / "planted"));
  EXPECT_FALSE(fs::is_symlink(channel_folder / "guest.sock"));

  // Inside, no socket file stands anywhere to be replaced, and the shells
  // hold no socket of the channel.
  EXPECT_EQ(run(*channel, "sh -c 'find / -path /proc -prune -o -path /usr -prune -o -type s -print 2>/dev/null; "
                          "for fd in /proc/$$/fd/*; do readlink $fd; done | grep -c socket:'"),
            "0\n");
}

// Whoever runs this program, root included, the sandbox's user is an
// unprivileged id on this computer: the kernel's settings (the program run
// on a crash, say) cannot be changed from inside, and this computer's root
// owns nothing the sandbox sees, so root-only folders stay closed to it.
TEST_F(SandboxAttack, TheSandboxsUserIsNeverThisComputersRootAndCannotChangeTheKernel) {
  auto channel = started_sandbox();
  if (skipped_) GTEST_SKIP() << *skipped_;
  ASSERT_TRUE(channel);
  // Opened for appending only: a write that got through would change nothing.
  EXPECT_EQ(run(*channel, "sh -c 'for setting in kernel/core_pattern kernel/modprobe vm/drop_caches kernel/hostname; "
                          "do (exec 3>>/proc/sys/$setting) 2>/dev/null && echo \"$setting opened\"; done; "
                          "stat -c %u /usr /etc/ssl; ls /etc/ssl/private 2>/dev/null | wc -l'"),
            "65534\n65534\n0\n")
      << "nothing opened for writing; root's files are no one's inside";
  // On this computer, every process of the sandbox but bwrap's first, which
  // makes it, runs as the account (an ordinary one's sandbox) or as an id of
  // no account (root's).
  const auto processes = testing::sandbox_processes();
  ASSERT_FALSE(processes.empty());
  for (pid_t process : processes) {
    const auto parent = process_stat_field(process, 4);
    const auto user = testing::host_user_of(process);
    if (!parent || !user) continue;  // it has ended meanwhile
    if (std::ranges::find(processes, std::atoi(parent->c_str())) == processes.end()) continue;
    if (::geteuid() != 0) {
      EXPECT_EQ(*user, ::geteuid());
    } else {
      EXPECT_GT(*user, 65'535u) << "process " << process << " runs as an id of no account";
    }
  }
}

}  // namespace
}  // namespace elvast::devices
