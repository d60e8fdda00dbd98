#pragma once
// A suite of tests of the desktop web view on a display of their own. The
// toolkit opens its display once per process, so the suite keeps one for all
// its tests; the toolkit and the web engine keep process-wide state, so each
// test wants a process of its own, as ctest gives it. Included by tests only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "platform/webkit/virtual_display.h"

namespace elvast::webkit {

class DisplaySuite : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new std::optional<VirtualDisplay>(VirtualDisplay::start()); }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  // Skips the test on a computer without Xvfb; fails it when the display
  // would not start. A test's own set-up goes on only when this returned
  // with neither.
  void SetUp() override {
    if (!*display_ && !VirtualDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed.";
    ASSERT_TRUE(display_->has_value()) << "Xvfb did not start on any free display.";
    // Software drawing, so that the views paint through the toolkit and a
    // capture of the window shows what they drew.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  }
  bool on_display() const { return !IsSkipped() && !HasFatalFailure(); }

 private:
  static inline std::optional<VirtualDisplay>* display_ = nullptr;
};

}  // namespace elvast::webkit
