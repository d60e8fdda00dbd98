#include "room/room.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <thread>

#include "core/test_support.h"
#include "games/lib/test_games.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;

// Player windows of the test: a window appears for the player's process when
// the test lets it, every call is recorded, and a close request reaches the
// stand-in player as it would on this system.
class TestWindows final : public PlayerWindows {
 public:
  // The process id doubles as the window handle, which is what lets request_close signal the right
  // process. While `appear` is false the watcher finds no window, and the play stays in starting.
  std::optional<WindowHandle> find(std::uint32_t pid, WindowHandle) override {
    std::lock_guard lock(mutex_);
    if (!appear) return std::nullopt;
    return static_cast<WindowHandle>(pid);
  }
  bool is_window(WindowHandle) override { return true; }
  // Empty until the first move, so the room's first comparison with its target differs and places
  // the window.
  std::optional<ScreenRect> rect(WindowHandle) override {
    std::lock_guard lock(mutex_);
    return rect_;
  }
  void move(WindowHandle, const ScreenRect& rect) override {
    std::lock_guard lock(mutex_);
    rect_ = rect;
    ++moves;
  }
  bool is_visible(WindowHandle) override {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  void show(WindowHandle, bool visible) override {
    std::lock_guard lock(mutex_);
    visible_ = visible;
    ++shows;
  }
  void request_close(WindowHandle window) override {
    ++close_requests;
    ::kill(static_cast<pid_t>(window), SIGTERM);
  }
  void bring_to_front(WindowHandle) override { ++fronts; }

  bool visible() {
    std::lock_guard lock(mutex_);
    return visible_;
  }
  std::optional<ScreenRect> placed() {
    std::lock_guard lock(mutex_);
    return rect_;
  }

  // Atomic because the test thread changes or reads these while the watcher thread uses them.
  std::atomic<bool> appear{true};
  std::atomic<int> moves{0}, shows{0}, close_requests{0}, fronts{0};

 private:
  std::mutex mutex_;
  std::optional<ScreenRect> rect_;
  bool visible_ = false;
};

// Holds the room, its recorder and an installed library for one test. The event callback captures
// the fixture, and the watcher can still be sending its last event when a test already sees idle,
// hence the wait at teardown.
class RoomTest : public ::testing::Test {
 protected:
  // A watcher holds the room until it has sent its last event, which the
  // test's recorder must outlive.
  void TearDown() override { testing::eventually([&] { return room_.use_count() == 1; }); }

  void SetUp() override {
    windows_ = std::make_shared<TestWindows>();
    room_ = new_room(
        [this](const Json& state) {
          std::lock_guard lock(events_mutex_);
          events_.push_back(state);
        },
        windows_, timing_);
  }

  // A library whose installed pack makes the stand-in player follow `script`.
  // Each install is a newer version, starting at 4.
  void install(std::string_view script) {
    // The version rises after each write, so the pack installed last is `next_version_ - 1`.
    testing::write_pack_folder(test_.signer, test_.shipped(), next_version_++, testing::scripted_pack(script));
    games_ = test_.open();
    ASSERT_TRUE(games_);
  }

  // Claims, prepares and starts a play as the play thread does.
  void start_play(std::optional<float> autoplay = std::nullopt) {
    // Assertions return from this helper only, not from the calling test. A failed launch
    // therefore shows up in the caller as a recorded failure followed by a phase that never
    // arrives.
    ASSERT_TRUE(claim_room(*room_));
    ASSERT_TRUE(finish_room_stopped(*room_, RoomPhase::checking));
    auto player = launch_play(*games_, PlayRequest{std::nullopt, autoplay, "acct", std::nullopt});
    ASSERT_TRUE(player) << player.error();
    start_room_watch(room_, std::move(*player));
  }

  std::string phase() { return room_state_snapshot(*room_)["phase"]; }
  Json last() { return room_state_snapshot(*room_)["last"]; }
  std::size_t event_count() {
    std::lock_guard lock(events_mutex_);
    return events_.size();
  }
  bool idle() { return phase() == "idle"; }

  // A 10 ms round keeps the tests quick, and the 10 s opening limit is long enough that only the
  // test which shortens it is meant to reach it.
  RoomTiming timing_{10ms, 10s, 5s};
  std::shared_ptr<TestWindows> windows_;
  std::shared_ptr<Room> room_;
  std::mutex events_mutex_;
  std::vector<Json> events_;
  testing::TestGames test_;
  std::shared_ptr<Games> games_;
  std::uint64_t next_version_ = 4;
};

TEST_F(RoomTest, ASecondClaimStartsNothing) {
  EXPECT_TRUE(claim_room(*room_));
  EXPECT_EQ(event_count(), 1u);
  EXPECT_FALSE(claim_room(*room_));
  EXPECT_EQ(event_count(), 1u);
  // The refused claim does try to bring the play forward, but without a ready window there is
  // nothing to raise.
  EXPECT_EQ(windows_->fronts, 0);
}

TEST_F(RoomTest, ARefusalWhileIdleReplacesLastOnly) {
  // No claim comes first: a refusal is stored while the phase is already idle. The extra key
  // `install` ends up beside `message` and `outcome`.
  finish_room_failed(*room_, "Games is not installed on this computer.", Json{{"install", true}});
  EXPECT_EQ(room_state_snapshot(*room_),
            Json::parse(R"({"account":null,"last":{"install":true,"message":"Games is not installed on this computer.",
                            "outcome":"failed"},"phase":"idle","ready":false,"version":null})"));
  EXPECT_EQ(event_count(), 1u);
  EXPECT_TRUE(claim_room(*room_));
  EXPECT_EQ(last(), nullptr);
}

TEST_F(RoomTest, ALeaveDuringThePreparationStopsThePlayAtItsNextStep) {
  ASSERT_TRUE(claim_room(*room_));
  std::expected<bool, std::string> left = std::unexpected("not yet");
  std::thread leaving([&] { left = leave_room(*room_, 5s); });
  ASSERT_TRUE(testing::eventually([&] { return room_state_snapshot(*room_)["phase"] == "confirming"; }));
  // Gives the other thread time to enter leave_room and set the cancel flag before the play takes
  // its next step.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(event_count(), 1u);  // no event for the leave itself
  EXPECT_FALSE(finish_room_stopped(*room_, RoomPhase::checking));
  leaving.join();
  // Equal only when the result holds a value and that value is false, so a leave that returned a
  // sentence would fail here.
  EXPECT_EQ(left, false);
  EXPECT_EQ(last(), (Json{{"outcome", "stopped"}}));
  EXPECT_TRUE(idle());
  // Nothing is left to leave, so this returns false at once and does not use its one second.
  EXPECT_EQ(leave_room(*room_, 1s), false);
}

TEST_F(RoomTest, APlayThatIsLeftSavesAndEndsSaved) {
  install("{}");
  set_room_host_shown(*room_, true);
  set_room_stage(*room_, RoomStage{10, 20, 800, 450, true});
  follow_main_window(*room_, 0, 100, 50, false);
  start_play();
  ASSERT_TRUE(testing::eventually([&] { return phase() == "playing"; }));
  const Json playing = room_state_snapshot(*room_);
  EXPECT_EQ(playing["account"], "acct");
  EXPECT_EQ(playing["version"], 4);
  EXPECT_EQ(playing["ready"], true);
  // Main window origin plus stage offset: 100 + 10 = 110 and 50 + 20 = 70, with the stage's size
  // unchanged.
  EXPECT_EQ(windows_->placed(), (ScreenRect{110, 70, 800, 450}));
  EXPECT_TRUE(windows_->visible());
  // Brought forward once the room's lock is released.
  EXPECT_TRUE(testing::eventually([&] { return windows_->fronts >= 1; }));

  auto left = leave_room(*room_, 10s);
  ASSERT_TRUE(left) << left.error();
  EXPECT_TRUE(*left);
  EXPECT_EQ(windows_->close_requests, 1);
  const Json ended = room_state_snapshot(*room_);
  EXPECT_EQ(ended["phase"], "idle");
  EXPECT_EQ(ended["ready"], false);
  EXPECT_EQ(ended["account"], nullptr);
  EXPECT_EQ(ended["version"], nullptr);
  EXPECT_EQ(ended["last"]["outcome"], "saved");
  EXPECT_EQ(ended["last"]["account"], "acct");
  EXPECT_EQ(ended["last"]["version"], 4);
  EXPECT_EQ(ended["last"]["position"], Json::array({1.25, 0.0, 0.5}));
  // The room lock went with the player.
  EXPECT_TRUE(lock_room(games_->save_folders));
}

// No leave is called here. The watcher alone notices the end of the process and takes `saved` from
// the status.
TEST_F(RoomTest, APlayerThatEndsByItselfAfterSaving) {
  install("{}");
  start_play(0.3f);
  ASSERT_TRUE(testing::eventually([&] { return idle() && !last().is_null(); }));
  EXPECT_EQ(last()["outcome"], "saved");
}

// Runs three endings that no leave or time limit caused. In the first no status could be read, so
// the player is taken as never started and `usePrevious` is offered. In the second the status says
// `exited` but the saved position does not match it. In the third a status exists whose state is
// not `exited`.
TEST_F(RoomTest, EndingsDecidedFromTheStatus) {
  const struct {
    const char* script;
    Json expected;
  } cases[] = {
      {R"({"crash":true})", Json{{"message", "The room did not start (exit 139). Return to the previous version to keep playing."},
                                 {"outcome", "failed"}, {"usePrevious", true}, {"version", 4}}},
      {R"({"saveMismatch":true})",
       Json{{"message", "The room closed, but the save on disk does not hold the position the room reported. Your previous "
                        "save is kept; play again to continue."},
            {"outcome", "failed"}, {"unsaved", true}, {"version", 4}}},
      {R"({"state":"quit"})", Json{{"message", "The room closed unexpectedly. Your last save is kept; play again to continue."},
                                   {"outcome", "failed"}, {"version", 4}}},
  };
  for (const auto& c : cases) {
    install(c.script);
    start_play(0.2f);
    ASSERT_TRUE(testing::eventually([&] { return idle(); })) << c.script;
    Json expected = c.expected;
    // The table's 4 holds for the first case only; the loop installs versions 4, 5 and 6, so the
    // expected version is replaced each time.
    expected["version"] = next_version_ - 1;
    EXPECT_EQ(last(), expected) << c.script;
  }
}

TEST_F(RoomTest, ALeaveBeforeThePlayerIsReadyStopsIt) {
  install(R"({"readyAfterMs":5000})");
  start_play();
  ASSERT_TRUE(testing::eventually([&] { return phase() == "starting"; }));
  EXPECT_EQ(leave_room(*room_, 5s), false);
  // The version is present because the watcher made this ending from the player record. A play
  // stopped during the preparation has no such key.
  EXPECT_EQ(last(), (Json{{"outcome", "stopped"}, {"version", 4}}));
  EXPECT_EQ(windows_->close_requests, 0);
}

TEST_F(RoomTest, APlayerThatDoesNotSaveInTimeIsClosed) {
  install(R"({"ignoreClose":true})");
  start_play();
  ASSERT_TRUE(testing::eventually([&] { return phase() == "playing"; }));
  // The caller's sentence and the stored one differ: leave_room names its limit, 1000 ms shown as
  // 1, while the watcher writes its own text into `last`.
  EXPECT_EQ(leave_room(*room_, 1s).error(), "The room did not save within 1 seconds and was closed. Your last save is kept.");
  EXPECT_EQ(last()["message"], "The room did not save in time and was closed. Your last save is kept; play again to continue.");
  EXPECT_TRUE(idle());
}

TEST_F(RoomTest, APlayerThatNeverOpensIsStopped) {
  timing_.open_limit = 300ms;
  // The room copied its timing when it was made, so the shorter limit needs a new room. This also
  // replaces `windows_`, which is why `appear` is changed after it and not before.
  SetUp();
  install("{}");
  windows_->appear = false;
  start_play();
  ASSERT_TRUE(testing::eventually([&] { return idle(); }));
  EXPECT_EQ(last()["message"], "The room did not open inside Elvast in time. Try again.");
}

TEST_F(RoomTest, ThePlayerWindowFollowsTheStageAndTheMainWindow) {
  install("{}");
  set_room_host_shown(*room_, true);
  set_room_stage(*room_, RoomStage{0, 0, 640, 360, true});
  windows_->appear = false;
  start_play();
  ASSERT_TRUE(testing::eventually([&] { return phase() == "starting"; }));
  // About ten watcher rounds at 10 ms each, enough for a room that ignored the missing window to
  // leave starting wrongly.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(phase(), "starting");  // ready, but no window yet
  windows_->appear = true;
  ASSERT_TRUE(testing::eventually([&] { return phase() == "playing"; }));
  EXPECT_TRUE(windows_->visible());
  // The phase turns to playing before the lock is released and the window raised, so the count is
  // waited for. It is exactly one because showing the host earlier found no window.
  ASSERT_TRUE(testing::eventually([&] { return windows_->fronts == 1; }));

  follow_main_window(*room_, 0, 0, 0, true);
  EXPECT_FALSE(windows_->visible());
  follow_main_window(*room_, 0, 30, 40, false);
  EXPECT_TRUE(windows_->visible());
  EXPECT_EQ(windows_->placed(), (ScreenRect{30, 40, 640, 360}));

  set_room_host_shown(*room_, false);
  EXPECT_FALSE(windows_->visible());
  const int fronts = windows_->fronts;
  set_room_host_shown(*room_, true);
  EXPECT_TRUE(windows_->visible());
  EXPECT_EQ(windows_->fronts, fronts + 1);

  // A width of 1 is below the smallest side, so the window is hidden, yet it still follows the
  // stage to 1 by 360.
  set_room_stage(*room_, RoomStage{0, 0, 1, 360, true});
  EXPECT_FALSE(windows_->visible());
  EXPECT_EQ(windows_->placed(), (ScreenRect{30, 40, 1, 360}));
  const int moves = windows_->moves, shows = windows_->shows;
  // An equal stage returns before any window call, so neither counter moves.
  set_room_stage(*room_, RoomStage{0, 0, 1, 360, true});
  EXPECT_EQ(windows_->moves, moves);
  EXPECT_EQ(windows_->shows, shows);
  EXPECT_TRUE(leave_room(*room_, 10s).value());
}

// No player is needed: the geometry comes from the stage and the main window. The origin is 100 +
// 5 = 105 and 200 + 6 = 206; the width of 10 is raised to 64 and the height of 500 stays.
TEST_F(RoomTest, TheLaunchGeometryIsTheStageOverTheMainWindow) {
  follow_main_window(*room_, 7, 100, 200, false);
  set_room_stage(*room_, RoomStage{5, 6, 10, 500, true});
  const LaunchGeometry geometry = room_launch_geometry(*room_);
  EXPECT_EQ(geometry.main_window, 7);
  EXPECT_EQ(geometry.x, 105);
  EXPECT_EQ(geometry.y, 206);
  EXPECT_EQ(geometry.width, 64u);
  EXPECT_EQ(geometry.height, 500u);
}

}  // namespace
}  // namespace elvast
