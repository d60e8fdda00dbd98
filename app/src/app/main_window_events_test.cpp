/*
 * Drives the handlers of a main window through a FakeShell: events fired at a fake window reach
 * on_main_window_event by way of open_window, and the tests read back the windows, web view
 * bounds, emitted events and exit code. Each test calls start first, because it chooses between
 * the local workspace and the plain Games window and registers the app that the handlers work on.
 * Where a quit runs on a thread of its own, the test thread keeps calling run_pending until the
 * exit code appears.
 */
#include "app/main_window_events.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/saved_bounds.h"
#include "commands/main_window.h"
#include "core/temp_folder.h"
#include "room/room.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

using shell::FakeShell;
using shell::WindowEvent;

class MainWindowEventsTest : public ::testing::Test {
 protected:
  // A resize has the window's bounds written a moment later, by a thread
  // that must not outlive the shell.
  ~MainWindowEventsTest() override { write_waiting_bounds(handle_, kBoundsWriteLimit); }

  // Must come before the first event of a test. The flag decides how a close request, a resize and
  // a change of bounds are handled; the room is made anew for each test, so no play is carried
  // over.
  void start(bool local_workspace) {
    app_->data_folder = temp_.path();
    app_->local_workspace = local_workspace;
    app_->room = new_room({}, process_player_windows());
    handle_.register_app(app_);
  }

  // A main window of the given inner size with its shell web view and one tab web view.
  void open_window(const std::string& label, shell::PhysicalSize size) {
    ASSERT_TRUE(shell_.create_window(label, {}));
    ASSERT_TRUE(shell_.set_window_size(label, size));
    ASSERT_TRUE(shell_.create_webview(label, shell_webview_label(label), {}));
    // The window's label is part of the tab's label, so that two windows open at once have
    // different tab web views: "main" gets "site-tab-1main".
    ASSERT_TRUE(shell_.create_webview(label, "site-tab-1" + label, {}));
    shell_.set_window_event_handler(label, [this, label](WindowEvent& event) { on_main_window_event(handle_, label, event); });
  }

  // Gives the labels of the web views that received the event, in the order of sending and with
  // repeats kept, so a comparison also catches an event sent twice.
  std::vector<std::string> emitted_to(const std::string& event) const {
    std::vector<std::string> labels;
    for (const auto& e : shell_.emitted()) {
      if (e.event == event) labels.push_back(e.webview);
    }
    return labels;
  }

  TempFolder temp_;
  // Declared before handle_, which is built on it: members are destroyed in reverse order, so the
  // shell is still there while the handle goes.
  FakeShell shell_;
  AppHandle handle_{shell_, {"com.example.elvast.beta", "1.0.0", "Elvast"}};
  std::shared_ptr<App> app_ = std::make_shared<App>();
};

TEST_F(MainWindowEventsTest, CloseInTheLocalWorkspaceAsksTheShellPage) {
  start(true);
  open_window("main", {800, 600});
  open_window("win-3", {800, 600});
  shell_.fire_window_event("main", WindowEvent::of(WindowEvent::Kind::close_requested));
  shell_.fire_window_event("win-3", WindowEvent::of(WindowEvent::Kind::close_requested));
  // In the local workspace a close request alone destroys nothing. The window stays, and its own
  // shell web view is asked, "shell" for "main" and "shell-win-3" for "win-3".
  EXPECT_TRUE(shell_.has_window("main"));
  EXPECT_TRUE(shell_.has_window("win-3"));
  EXPECT_EQ(emitted_to("browser-close-request"), (std::vector<std::string>{"shell", "shell-win-3"}));

  // Once a quit is under way the page is no longer asked, and the same request closes the window
  // at once.
  app_->quitting = true;
  shell_.fire_window_event("win-3", WindowEvent::of(WindowEvent::Kind::close_requested));
  EXPECT_FALSE(shell_.has_window("win-3"));
}

TEST_F(MainWindowEventsTest, ThePlainGamesWindowClosesWhileNoGameRuns) {
  start(false);
  open_window("main", {800, 600});
  shell_.fire_window_event("main", WindowEvent::of(WindowEvent::Kind::close_requested));
  EXPECT_FALSE(shell_.has_window("main"));
  EXPECT_TRUE(emitted_to("browser-close-request").empty());
}

TEST_F(MainWindowEventsTest, ClosingThePlainGamesWindowDuringAPlayQuitsThroughTheRoom) {
  start(false);
  open_window("main", {800, 600});
  // A claimed room counts as a running play, which is what keeps the window open here and turns
  // the close into a quit.
  ASSERT_TRUE(claim_room(*app_->room));
  shell_.fire_window_event("main", WindowEvent::of(WindowEvent::Kind::close_requested));
  EXPECT_TRUE(shell_.has_window("main"));
  // The quit sequence leaves the room (the play stops at its next step) and exits.
  // The play thread's next step, taken until the leave has arrived.
  for (int i = 0; i < 2000 && finish_room_stopped(*app_->room, RoomPhase::checking); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Each round waits 5 ms and then runs what the quit thread has handed to the shell. After 2000
  // rounds, about ten seconds, the loop gives up, so a missing exit fails the checks below instead
  // of hanging the test.
  for (int i = 0; i < 2000 && !shell_.exit_code(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shell_.run_pending();
  }
  EXPECT_EQ(room_state_snapshot(*app_->room)["last"], (Json{{"outcome", "stopped"}}));
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_TRUE(app_->quitting);
}

TEST_F(MainWindowEventsTest, TheGamesItemsShowTheGamesPageAndPlay) {
  start(false);
  open_window("main", {800, 600});
  int plays = 0;
  // The item both switches to the Games page and calls the given function, so the count,
  // games_view and the "tab" event are all checked after one choice.
  on_menu_event(handle_, "play", [&plays](AppHandle&) { ++plays; });
  EXPECT_EQ(plays, 1);
  EXPECT_TRUE(app_->games_view);
  EXPECT_EQ(emitted_to("tab"), std::vector<std::string>{"shell"});
  show_games_view(handle_, false);
  EXPECT_FALSE(app_->games_view);
}

TEST_F(MainWindowEventsTest, GamesWindowTabsStartBelowTheTopStrip) {
  start(false);
  // The strip is 44 logical pixels, so its physical height is 44 times the scale, cut to the
  // window's height. At scale 1.5 it is 66, which leaves 700 - 66 = 634 for the tab; in a window
  // only 50 high the tab starts at 50 with height 0 and not with a negative one.
  const struct {
    double scale;
    shell::PhysicalSize size;
    shell::PhysicalRect tab;
  } cases[] = {
      {1.5, {900, 700}, {{0, 66}, {900, 634}}},
      {1.0, {900, 50}, {{0, 44}, {900, 6}}},
      {1.5, {900, 50}, {{0, 50}, {900, 0}}},
      {1.25, {900, 700}, {{0, 55}, {900, 645}}},  // 55 exactly
      {1.75, {900, 700}, {{0, 77}, {900, 623}}},
  };
  for (const auto& c : cases) {
    open_window("main", c.size);
    // Set before the resize is fired, since the layout happens in answer to that event and has to
    // see the new scale.
    shell_.set_scale_factor("main", c.scale);
    WindowEvent resized = WindowEvent::of(WindowEvent::Kind::resized);
    resized.size = c.size;
    shell_.fire_window_event("main", resized);
    EXPECT_EQ(shell_.webview("shell")->bounds, (shell::PhysicalRect{{0, 0}, c.size})) << c.scale;
    EXPECT_EQ(shell_.webview("site-tab-1main")->bounds, c.tab) << c.scale << " " << c.size.height;
    // Frees the label, so that the next case can create "main" and its web views again.
    ASSERT_TRUE(shell_.close_window("main"));
  }
}

TEST_F(MainWindowEventsTest, TheLocalWorkspaceLeavesItsTabsToTheBrowser) {
  start(true);
  open_window("win-2", {640, 480});
  // Bounds that no layout would produce, so that any change made by the resize would show.
  ASSERT_TRUE(shell_.set_webview_bounds("site-tab-1win-2", {{1, 2}, {3, 4}}));
  WindowEvent resized = WindowEvent::of(WindowEvent::Kind::resized);
  resized.size = {640, 480};
  shell_.fire_window_event("win-2", resized);
  EXPECT_EQ(shell_.webview("shell-win-2")->bounds, (shell::PhysicalRect{{0, 0}, {640, 480}}));
  EXPECT_EQ(shell_.webview("site-tab-1win-2")->bounds, (shell::PhysicalRect{{1, 2}, {3, 4}}));
}

TEST_F(MainWindowEventsTest, QuitRunsOnceAndExitsWithZero) {
  start(false);
  quit_app(handle_);
  shell_.run_pending();
  EXPECT_EQ(shell_.exit_code(), 0);
  EXPECT_TRUE(app_->quitting);

  // A second shell and app keep this half apart from the first, whose exit code is already set.
  FakeShell second;
  AppHandle other(second, handle_.identity());
  auto app = std::make_shared<App>();
  other.register_app(app);
  app->quitting = true;  // a quit sequence already runs
  quit_app(other);
  second.run_pending();
  EXPECT_FALSE(second.exit_code());
}

TEST_F(MainWindowEventsTest, MenuHasTheTwoSubmenusAndItsItemsAct) {
  start(false);
  const auto menu = native_menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "Elvast");
  std::vector<std::string> ids;
  // Separators are written as "-", so that one list checks the items, their order and the places
  // of the separators.
  for (const auto& item : menu[0].items) ids.push_back(item.kind == shell::MenuItem::Kind::separator ? "-" : item.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"home", "reload", "-", "updates", "-", "quit"}));
  EXPECT_EQ(menu[0].items[3].text, "Check for updates\u2026");
  EXPECT_EQ(menu[1].text, "Games");
  EXPECT_EQ(menu[1].items[1].text, "Play Room");

  open_window("main", {800, 600});
  on_menu_event(handle_, "updates");
  open_update_view(handle_);
  const std::vector<std::string> every_view{"shell", "site-tab-1main"};
  EXPECT_EQ(emitted_to("check-app-update"), every_view);
  EXPECT_EQ(emitted_to("open-app-update"), every_view);

  // The exit is awaited for up to 200 rounds of 5 ms, about one second.
  on_menu_event(handle_, "quit");  // on a thread of its own
  for (int i = 0; i < 200 && !shell_.exit_code(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shell_.run_pending();
  }
  EXPECT_EQ(shell_.exit_code(), 0);
}

TEST_F(MainWindowEventsTest, BoundsAreLogicalPixelsOrNull) {
  start(true);
  open_window("main", {1500, 900});
  ASSERT_TRUE(shell_.set_window_position("main", {300, -150}));
  shell_.set_scale_factor("main", 1.5);
  // Physical values are divided by the scale of 1.5: 300 becomes 200, -150 becomes -100, 1500
  // becomes 1000 and 900 becomes 600. A negative position is kept, as a window may stand left of
  // or above the origin.
  const Json bounds = window_bounds_json(shell_, "main");
  EXPECT_EQ(bounds, Json({{"x", 200.0}, {"y", -100.0}, {"width", 1000.0}, {"height", 600.0}})) << bounds.dump();
  // A window whose queries fail and a label that was never opened both give null, and not a set of
  // zeros.
  shell_.fail_window_queries("main", "gone");
  EXPECT_TRUE(window_bounds_json(shell_, "main").is_null());
  EXPECT_TRUE(window_bounds_json(shell_, "win-404").is_null());
}

}  // namespace
}  // namespace elvast
