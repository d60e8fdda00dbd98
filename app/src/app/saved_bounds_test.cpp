/*
 * Follows window bounds from a fired move or resize to the saved file, with a ManualClock in place
 * of real time. A writer thread sleeps on that clock, so nothing is written until a test advances
 * it; written and the destructor do so in small steps while giving the thread real time to run.
 * Results are read back from the file and not from memory.
 */
#include "app/saved_bounds.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/main_window_events.h"
#include "app/saved_windows.h"
#include "core/temp_folder.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

using shell::WindowEvent;

class SavedBoundsTest : public ::testing::Test {
 protected:
  SavedBoundsTest() {
    app_->data_folder = temp_.path();
    app_->local_workspace = true;
    app_->clock = &clock_;
    handle_.register_app(app_);
  }

  // No writer may wait on the test's clock once the test is over.
  ~SavedBoundsTest() override {
    // Each round moves the clock past one quiet time and gives the thread 5 ms to finish. The
    // members are destroyed only after this body, so the clock, shell and handle are still there
    // for the writer.
    for (int i = 0; i < 400 && app_->bounds_writers > 0; ++i) {
      clock_.advance(kBoundsQuiet);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void open_window(const std::string& label) {
    ASSERT_TRUE(shell_.create_window(label, {}));
    shell_.set_window_event_handler(label, [this, label](WindowEvent& event) { on_main_window_event(handle_, label, event); });
  }

  void move(const std::string& label, shell::PhysicalPosition to) {
    auto event = WindowEvent::of(WindowEvent::Kind::moved);
    event.position = to;
    shell_.fire_window_event(label, event);
  }

  // Null stands both for a window without an entry and for an entry without bounds, so a test can
  // wait for the first write.
  Json saved_bounds(const std::string& label) const {
    const Json windows = load_saved_tabs(temp_.path())["windows"];
    return windows.contains(label) && windows[label].contains("bounds") ? windows[label]["bounds"] : Json(nullptr);
  }

  // Lets the writer's wait pass and waits until it wrote what `done` looks for.
  bool written(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      clock_.advance(kBoundsQuiet);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  TempFolder temp_;
  ManualClock clock_;
  shell::FakeShell shell_;
  AppHandle handle_{shell_, {"com.example.elvast.beta", "1.0.0", "Elvast"}};
  std::shared_ptr<App> app_ = std::make_shared<App>();
};

TEST_F(SavedBoundsTest, AMovedWindowIsWrittenOnceItStandsStill) {
  open_window("main");
  move("main", {100, 50});
  // The clock may move only once the writer sleeps on it; otherwise the steps below would not fall
  // inside its wait.
  ASSERT_TRUE(clock_.wait_for_sleeps(1));
  // More moves while it waits start the wait again; only the last place counts.
  move("main", {300, 120});
  // The first two moves are due at 500 ms. At 250 ms the third one puts that off to 750 ms, so
  // nothing may be in the file yet.
  clock_.advance(kBoundsQuiet / 2);
  move("main", {320, 140});
  EXPECT_TRUE(saved_bounds("main").is_null()) << "written while the window still moved";
  ASSERT_TRUE(written([&] { return !saved_bounds("main").is_null(); }));
  EXPECT_EQ(saved_bounds("main"),
            (Json{{"x", 320.0}, {"y", 140.0}, {"width", 800.0}, {"height", 600.0}, {"maximized", false}}));
}

TEST_F(SavedBoundsTest, AMaximisedWindowKeepsTheSizeAndPlaceItIsRestoredTo) {
  open_window("main");
  move("main", {200, 100});
  ASSERT_TRUE(written([&] { return !saved_bounds("main").is_null(); }));
  ASSERT_TRUE(shell_.set_window_maximized("main", true));
  auto resized = WindowEvent::of(WindowEvent::Kind::resized);
  // The size of the maximised window must not reach the file: the saved 800 by 600 stays, and only
  // `maximized` changes.
  resized.size = {1920, 1050};
  shell_.fire_window_event("main", resized);
  ASSERT_TRUE(written([&] { return saved_bounds("main").value("maximized", false); }));
  EXPECT_EQ(saved_bounds("main"),
            (Json{{"x", 200.0}, {"y", 100.0}, {"width", 800.0}, {"height", 600.0}, {"maximized", true}}));
  // Minimised, it comes back as it was before.
  ASSERT_TRUE(shell_.minimize_window("main"));
  // Asked directly, without an event: for a minimised window the earlier bounds come back whole,
  // with `maximized` still true.
  EXPECT_EQ(saved_window_bounds(shell_, "main", saved_bounds("main")), saved_bounds("main"));
}

TEST_F(SavedBoundsTest, TheEndOfTheProgramWritesBoundsStillWaiting) {
  open_window("main");
  move("main", {40, 30});
  ASSERT_TRUE(clock_.wait_for_sleeps(1));
  // The clock has not moved, so the writer is still asleep. With a limit of zero the call does not
  // wait for it, and the place must come from the call's own write.
  write_waiting_bounds(handle_, std::chrono::milliseconds(0));
  EXPECT_EQ(saved_bounds("main").value("x", 0.0), 40.0) << "a window moved just before the end was not saved there";
}

TEST_F(SavedBoundsTest, OnlyAWindowWhosePageSavedIsWritten) {
  open_window("win-2");
  write_window_bounds(handle_, *app_, "win-2");
  EXPECT_FALSE(load_saved_tabs(temp_.path())["windows"].contains("win-2")) << "a window closed as it moved came back";
  // Stands in for the page's own save, which makes the entry; from then on bounds may be added
  // beside its session.
  ASSERT_TRUE(write_saved_windows(temp_.path(), Json{{"version", 2}, {"windows", {{"win-2", {{"session", {{"tabs", {1}}}}}}}}}));
  write_window_bounds(handle_, *app_, "win-2");
  const Json entry = load_saved_tabs(temp_.path())["windows"]["win-2"];
  EXPECT_EQ(entry["session"], (Json{{"tabs", {1}}})) << "the page's state is kept";
  EXPECT_EQ(entry["bounds"]["width"], 800.0);
}

}  // namespace
}  // namespace elvast
