// A sandbox's limits, attacked from inside a real sandbox: a fork bomb and a
// memory hog are held at the figures the pages show, where this computer
// holds them at all (as an ordinary user here, nothing does, and the pages
// say so instead of showing the figures; the attacks are then not made).
#include <gtest/gtest.h>

#include "devices/bubblewrap/test_sandbox.h"
#include "devices/runtime/runtime_json.h"
#include "platform/test_process_state.h"

namespace elvast::devices {
namespace {

class SandboxAttackOnItsLimits : public testing::StartedSandboxTest {
 protected:
  void SetUp() override {
    StartedSandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto limits = runtime_->availability().limits;
    ASSERT_EQ(limits.limits.size(), 3u);
    for (const auto& limit : limits.limits) {
      if (!limit.holds()) GTEST_SKIP() << limit.why_not;
    }
    const Json shown = runtime_limits_json(kSandboxLimits, limits);
    EXPECT_EQ(shown["processes"], 1024);
    EXPECT_EQ(shown["memoryMiB"], 2048);
    EXPECT_EQ(shown["vcpus"], 2);
    const auto processes = testing::sandbox_processes();
    ASSERT_FALSE(processes.empty());
    sandbox_process_ = processes.front();
  }

  void TearDown() override {
    // Discarding ends the whole tree at once, bomb and all.
    if (channel_) static_cast<void>(runtime_->remove_machine(machine_));
  }

  pid_t sandbox_process_ = 0;
};

TEST_F(SandboxAttackOnItsLimits, AForkBombIsHeldAtTheShownNumberOfProcesses) {
  // Counted without a fork, since none is left to be had. On busy cores the
  // bomb takes its time to reach the limit: it is given until it nears it,
  // then two seconds more to press against it. The count from inside only
  // shows that the bomb got there: a listing of /proc is no snapshot, and
  // while processes end and others take their place it can name a few more
  // than ever lived at once. The group's own figures are the bound.
  const std::string counted =
      run(*channel_, "bash -c 'f() { f | f & }; f 2>/dev/null; "
                     "while (( SECONDS < 30 )); do set -- /proc/[0-9]*; (( $# >= 1000 )) && break; done; "
                     "t=$SECONDS; while (( SECONDS < t + 2 )); do :; done; set -- /proc/[0-9]*; echo $#'");
  EXPECT_GE(std::stoi("0" + counted), 1000) << counted;
  const auto events = group_file(sandbox_process_, "pids", "pids.events");
  EXPECT_GT(number_after(read_text_file(events), "max"), 0u) << "no fork in the sandbox was refused";
  EXPECT_LE(std::stoull("0" + read_text_file(group_file(sandbox_process_, "pids", "pids.current"))), 1024u);
}

TEST_F(SandboxAttackOnItsLimits, AMemoryHogIsHeldAtTheShownMemory) {
  // Three processes of 900 MiB each, each within its own data limit, more
  // than the sandbox's 2048 MiB together. Each holds what it took for a while
  // after taking it: on two busy cores one could otherwise be done and gone
  // before the last had grown, and the three never stood together.
  EXPECT_EQ(run(*channel_, "bash -c 'for i in 1 2 3; do { head -c 900M /dev/zero; sleep 5; } | tail > /dev/null & "
                           "done; wait; echo held' 2>/dev/null"),
            "held\n");
  auto peak = group_file(sandbox_process_, "memory", "memory.max_usage_in_bytes");
  auto kills = group_file(sandbox_process_, "memory", "memory.oom_control");
  if (peak.empty()) {
    peak = group_file(sandbox_process_, "memory", "memory.peak");
    kills = group_file(sandbox_process_, "memory", "memory.events");
  }
  EXPECT_GT(number_after(read_text_file(kills), "oom_kill"), 0u) << "nothing in the sandbox was held at its memory";
  EXPECT_LE(std::stoull("0" + read_text_file(peak)), 2048ull << 20);
}

}  // namespace
}  // namespace elvast::devices
