/*
 * Checks that the target record and a run's boundary text follow the limits the fixture's host
 * reports. One test takes the same host through two states: first the memory limit does not hold,
 * then it does. The first state must give the cautious wording with the reason, the second the
 * full claim.
 */
#include "devices/store/host_overview.h"

#include <gtest/gtest.h>

#include "devices/store/test_devices.h"

namespace elvast::devices {
namespace {

class HostOverviewTest : public testing::DevicesStoreTest {};

// Direct work shows the limits that hold, and for each that does not, the
// sentence why; its texts claim only what holds.
TEST_F(HostOverviewTest, TheDirectTargetShowsOnlyTheLimitsThatHold) {
  // The whole sentence is spelled out because the report wraps the bare reason passed below with
  // the limit's size and its per-process scope.
  const std::string memory_reason =
      "The 4 GiB memory limit holds only for each process on its own: no session bus is open for your account, and "
      "this computer lets Elvast make no control group of its own.";
  host_->limits.limits = {{LimitKind::processes, 64, LimitHolder::control_group, ""},
                          unheld_limit(LimitKind::memory, kJobMemoryLimitBytes,
                                       "no session bus is open for your account, and this computer lets Elvast make "
                                       "no control group of its own",
                                       true)};
  Json target = host_overview(store());
  EXPECT_EQ(target["limits"], (Json{{"held", Json::array({{{"by", "control-group"}, {"kind", "processes"}, {"value", 64}}})},
                                    {"notHeld", Json::array({memory_reason})}}));
  EXPECT_TRUE(target["isolation"].get<std::string>().ends_with("credentials. The time limit applies."));
  // The phrase occurs only in the note's full claim, so its absence shows that the weaker note was
  // chosen.
  EXPECT_EQ(target["note"].get<std::string>().find("limits apply"), std::string::npos);
  // A run's record keeps the reasons with its boundary.
  EXPECT_TRUE(direct_work_boundary(host_->limits).ends_with("The time limit applies. " + memory_reason));

  // Replacing just the memory entry is enough: the processes limit already held, so now all do.
  host_->limits.limits[1] = {LimitKind::memory, kJobMemoryLimitBytes, LimitHolder::service_manager, ""};
  target = host_overview(store());
  EXPECT_EQ(target["limits"]["notHeld"], Json::array());
  EXPECT_TRUE(target["isolation"].get<std::string>().ends_with("Time, total memory and process-tree limits apply."));
  EXPECT_NE(target["note"].get<std::string>().find("Time, memory and process limits apply."), std::string::npos);
}

}  // namespace
}  // namespace elvast::devices
