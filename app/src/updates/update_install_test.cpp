/*
 * Runs install_update end to end against a fixture feed, with the room, the runner probe and the
 * install step replaced by functions that record their calls. A test disturbs one of these hooks
 * or the busy flag, runs the install, and then checks the sentence it gets back against the status
 * record and the recorded calls. Together they pin the order of the phases, the points where a
 * cancel still counts, and what is put back after a failure.
 */
#include "updates/update_install.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "updates/update_test_fixture.h"

namespace elvast {
namespace {

using testing::FeedFixture;

// An install whose probes, room and installer are counted, and which any of
// them may disturb.
struct Install {
  FeedFixture f;
  std::atomic<bool> busy{false};
  std::atomic<bool> quitting{false};
  int readiness_checks = 0;
  std::vector<std::chrono::seconds> room_waits;
  std::vector<std::string> installed;
  InstallServices services;
  // Receives the running number of the check: 1 before the room is left, 2 after it.
  std::function<void(int)> during_readiness = [](int) {};
  std::function<std::expected<void, std::string>()> room = [] { return std::expected<void, std::string>(); };
  std::function<std::expected<void, std::string>()> installer = [] { return std::expected<void, std::string>(); };

  // The hooks capture `this`, so an Install has to stay where it was built; the hooks of a copy
  // would still count into the first one.
  Install() {
    services.readiness.main_tab_optional = true;
    services.readiness.runner_alive = [this] {
      // Each readiness check asks this probe once, so its calls serve as the count of checks.
      during_readiness(++readiness_checks);
      return false;
    };
    services.leave_room = [this](std::chrono::seconds wait) {
      // Recorded before `room` answers, so a room that refuses to close is counted too.
      room_waits.push_back(wait);
      return room();
    };
    services.install = [this](const DownloadedUpdate& update) {
      // The install step may end the program at once, so the flag has to be up before the step is
      // entered.
      EXPECT_TRUE(quitting.load());
      installed.push_back(update.bytes);
      return installer();
    };
    services.quitting = &quitting;
  }

  std::expected<UpdateStatus, std::string> run(bool install_updates) {
    return install_update(f.manager, busy, std::nullopt, services, install_updates);
  }
};

TEST(UpdateInstallTest, RehearsalWalksEveryPhase) {
  Install i;
  const auto answered = i.run(false);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->phase, UpdatePhase::available);
  EXPECT_TRUE(answered->rehearsed);
  EXPECT_EQ(i.readiness_checks, 2);
  EXPECT_EQ(i.room_waits, std::vector{kRoomWait});
  EXPECT_TRUE(i.installed.empty());
  EXPECT_FALSE(i.busy);
  // A phase is sent again whenever another field changes during it. Merging only adjacent repeats
  // keeps both confirming entries, the one before saving and the one after it.
  auto phases = i.f.phases();
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  EXPECT_EQ(phases, (std::vector{UpdatePhase::downloading, UpdatePhase::confirming, UpdatePhase::saving,
                                 UpdatePhase::confirming, UpdatePhase::installing, UpdatePhase::available}));
}

TEST(UpdateInstallTest, RealInstallHandsOverTheVerifiedFile) {
  Install i;
  // This installer reports success and returns, so the test can see the state a started install
  // leaves behind: quitting stays set and the phase stays installing.
  ASSERT_TRUE(i.run(true));
  EXPECT_EQ(i.installed, std::vector<std::string>{fakes::FeedScript{}.file});
  EXPECT_TRUE(i.quitting);
  EXPECT_EQ(i.f.manager.snapshot().phase, UpdatePhase::installing);
}

TEST(UpdateInstallTest, InstallerThatCannotStartLeavesTheProgramRunning) {
  Install i;
  i.installer = [] { return std::expected<void, std::string>(std::unexpected("no room on the disk")); };
  const std::string sentence = "The installer could not be started: no room on the disk. Elvast was not changed.";
  EXPECT_EQ(i.run(true).error(), sentence);
  // A failed start takes the quitting flag back and frees the busy flag, and the offer stands for
  // another try.
  EXPECT_FALSE(i.quitting);
  EXPECT_FALSE(i.busy);
  EXPECT_EQ(i.f.manager.snapshot().phase, UpdatePhase::available);
  EXPECT_EQ(i.f.manager.snapshot().error, sentence);
}

TEST(UpdateInstallTest, SecondInstallIsRefusedAndChangesNothing) {
  Install i;
  // The flag belongs to the install already under way, so the refused call must leave it set and
  // must send no status.
  i.busy = true;
  EXPECT_EQ(i.run(true).error(), "An update is already in progress.");
  EXPECT_TRUE(i.f.sent().empty());
  EXPECT_TRUE(i.busy);
}

TEST(UpdateInstallTest, RoomThatWillNotCloseStopsTheInstall) {
  Install i;
  i.room = [] { return std::expected<void, std::string>(std::unexpected("The room could not be closed.")); };
  const std::string sentence = "Elvast was not updated: The room could not be closed. Check the room, then update again.";
  EXPECT_EQ(i.run(true).error(), sentence);
  EXPECT_EQ(i.f.manager.snapshot().error, sentence);
  EXPECT_EQ(i.f.manager.snapshot().phase, UpdatePhase::available);
  EXPECT_TRUE(i.installed.empty());
}

TEST(UpdateInstallTest, CancelIsHonouredAtEachPointUntilTheInstallBegins) {
  // A cancel asked during the first readiness check, the room step or the
  // second readiness check.
  for (int point = 1; point <= 3; ++point) {
    Install i;
    const auto cancel = [&i] { EXPECT_TRUE(request_update_cancel(i.f.manager)); };
    // Point 1 cancels in check 1 and point 3 in check 2; point 2 is left to the room hook below.
    i.during_readiness = [&](int check) {
      if ((point == 1 && check == 1) || (point == 3 && check == 2)) cancel();
    };
    i.room = [&] {
      if (point == 2) cancel();
      return std::expected<void, std::string>();
    };
    EXPECT_EQ(i.run(true).error(), std::string(kUpdateCancelledNotice)) << point;
    const auto status = i.f.manager.snapshot();
    EXPECT_EQ(status.phase, UpdatePhase::available) << point;
    EXPECT_EQ(status.notice, std::string(kUpdateCancelledNotice)) << point;
    EXPECT_FALSE(status.cancelling) << point;
    EXPECT_TRUE(i.installed.empty()) << point;
    // A cancel in the first check stops the flow before the room is asked, giving 0 waits; at
    // points 2 and 3 the room has been asked once.
    EXPECT_EQ(i.room_waits.size(), point == 1 ? 0u : 1u) << point;
  }
}

}  // namespace
}  // namespace elvast
