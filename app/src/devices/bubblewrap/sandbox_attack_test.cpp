// Attacks from inside a real sandbox on this computer, each of which must
// fail: the sandbox's programs are anyone's, and whatever they do stays in
// the sandbox. They run as this program's account (root on the test
// machines) and again as an ordinary account.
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

}  // namespace
}  // namespace elvast::devices
