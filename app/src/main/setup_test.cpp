/*
 * Runs setup_app on a fake shell over a temporary data folder and checks which windows it opens,
 * in which order, and what it leaves behind. A test first writes the saved windows and arranges
 * the shell's failures, then calls set_up(), because set-up meets both while it runs. The
 * fixture's services record their calls in opened_, bounds_, popups_ and games_view_; the tests
 * check those, the window counter and the saved file afterwards.
 */
#include "main/setup.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/saved_windows.h"
#include "core/json_file.h"
#include "core/temp_folder.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  SetupTest() {
    app_->data_folder = temp_.path();
    app_->local_workspace = true;
    services_.create_main_window = [this](AppHandle& handle, const std::string& label, const Json& bounds) {
      // The label is noted before the window is made, so opened_ lists attempts: a window whose
      // creation fails appears there but not in popups_.
      opened_.push_back(label);
      bounds_.push_back(bounds);
      return handle.shell().create_window(label, {});
    };
    // Both popup services write to the same list, so a label that stands there once shows that
    // set-up called just one of the two for that window.
    services_.ensure_popup_window = [this](AppHandle&, const std::string& label) { popups_.push_back(label); };
    services_.prepare_popup_windows = [this](AppHandle&, const std::string& label) { popups_.push_back(label); };
    services_.show_games_view = [this](AppHandle&, bool games) { games_view_ = games; };
  }

  void save(const Json& windows) {
    fs::create_directories(temp_ / "desktop");
    std::ofstream(saved_windows_path(temp_.path())) << Json{{"version", 2}, {"windows", windows}}.dump();
  }
  static Json with_tabs(int count) {
    Json tabs = Json::array();
    for (int i = 0; i < count; ++i) tabs.push_back(Json{{"id", "tab-" + std::to_string(i + 1)}});
    return Json{{"session", {{"tabs", tabs}}}, {"bounds", {{"x", 1}, {"y", 2}, {"width", 900}, {"height", 700}}}};
  }
  Json saved_windows() const { return read_json_file(saved_windows_path(temp_.path())).value_or(Json())["windows"]; }

  std::expected<void, std::string> set_up(StartOptions options = {}) { return setup_app(handle_, options, app_, services_); }

  TempFolder temp_;
  shell::FakeShell shell_;
  AppHandle handle_{shell_, {"com.example.elvast.beta", "1.0.0", "Elvast"}};
  std::shared_ptr<App> app_ = std::make_shared<App>();
  SetupServices services_;
  std::vector<std::string> opened_, popups_;
  std::vector<Json> bounds_;
  std::optional<bool> games_view_;
};

TEST_F(SetupTest, NothingSavedOpensOnlyMainAndItsPopup) {
  ASSERT_TRUE(set_up());
  EXPECT_EQ(handle_.app(), app_);
  EXPECT_EQ(opened_, std::vector<std::string>{"main"});
  EXPECT_TRUE(bounds_[0].is_null());
  EXPECT_EQ(popups_, std::vector<std::string>{"main"});
  EXPECT_EQ(app_->next_window_number, 2u);
  EXPECT_TRUE(shell_.app_menu().empty());
  EXPECT_FALSE(games_view_);  // --games has no effect here
}

TEST_F(SetupTest, SavedWindowsReopenInByteOrderAndMoveTheCounter) {
  // Labels compare as text: '1' sorts before '3', so win-10 comes before win-3. The counter goes
  // by number instead, and the highest, 10, makes the next window 11.
  save({{"win-3", with_tabs(1)}, {"win-10", with_tabs(2)}, {"main", with_tabs(1)}});
  ASSERT_TRUE(set_up({.open_games = true}));
  EXPECT_EQ(opened_, (std::vector<std::string>{"main", "win-10", "win-3"}));
  EXPECT_EQ(bounds_[0], with_tabs(1)["bounds"]);  // the main window comes back at its place too
  EXPECT_EQ(bounds_[1], with_tabs(2)["bounds"]);
  EXPECT_EQ(popups_, (std::vector<std::string>{"main", "win-10", "win-3"}));
  EXPECT_EQ(app_->next_window_number, 11u);
}

TEST_F(SetupTest, SavedLabelsThatAreNotReopened) {
  save({{"win-7", {{"session", {{"tabs", Json::array()}}}}},  // no tabs: forgotten, counter still moves
        {"win-012", with_tabs(1)},                            // leading zero: left alone, counter moves
        {"win-+14", with_tabs(1)},                            // "+" counts for the number only
        {"win-abc", with_tabs(1)},
        {"win-", with_tabs(1)},
        {"win-99999999999999999999", with_tabs(1)},           // past 64 bits
        {"win-4", {{"session", {{"tabs", "many"}}}}}});       // tabs that are not a list
  ASSERT_TRUE(set_up());
  EXPECT_EQ(opened_, std::vector<std::string>{"main"});
  // The highest number that counts is 14, from win-+14, so the next is 15; the 12 from win-012 is
  // lower, and the number past 64 bits takes no part.
  EXPECT_EQ(app_->next_window_number, 15u);
  const Json left = saved_windows();
  EXPECT_FALSE(left.contains("win-7"));
  EXPECT_FALSE(left.contains("win-4"));
  for (auto label : {"win-012", "win-+14", "win-abc", "win-", "win-99999999999999999999"}) {
    EXPECT_TRUE(left.contains(label)) << label;
  }
}

// win-2 is there before set-up and is not created again, win-5 is tried and fails, and win-6 still
// opens after it. The failed window keeps its saved entry, and the counter passes the highest
// label, 6, to 7.
TEST_F(SetupTest, AWindowThatAlreadyExistsOrFailsIsSkipped) {
  save({{"win-2", with_tabs(1)}, {"win-5", with_tabs(1)}, {"win-6", with_tabs(1)}});
  ASSERT_TRUE(shell_.create_window("win-2", {}));
  shell_.fail_window_creation("win-5", "no room");
  ASSERT_TRUE(set_up());
  EXPECT_EQ(opened_, (std::vector<std::string>{"main", "win-5", "win-6"}));
  EXPECT_EQ(popups_, (std::vector<std::string>{"main", "win-6"}));
  EXPECT_TRUE(saved_windows().contains("win-5"));
  EXPECT_EQ(app_->next_window_number, 7u);
}

TEST_F(SetupTest, TheMainWindowMustOpen) {
  shell_.fail_window_creation("main", "The display is gone.");
  EXPECT_EQ(set_up().error(), "The display is gone.");
}

TEST_F(SetupTest, ThePlainGamesWindowHasTheNativeMenu) {
  app_->local_workspace = false;
  save({{"win-3", with_tabs(1)}});
  ASSERT_TRUE(set_up({.open_games = true}));
  EXPECT_EQ(opened_, std::vector<std::string>{"main"});  // no saved windows outside the workspace
  ASSERT_EQ(shell_.app_menu().size(), 2u);
  EXPECT_EQ(games_view_, true);
  shell_.click_menu("quit");  // the menu handler is in place: the quit sequence runs
  // No thread runs the shell's loop here, so the test runs the pending work itself, for at most
  // 200 rounds of 5 ms, about a second, until the exit code is set.
  for (int i = 0; i < 200 && !shell_.exit_code(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    shell_.run_pending();
  }
  EXPECT_EQ(shell_.exit_code(), 0);
}

}  // namespace
}  // namespace elvast
