#include "platform/webkit/navigation_mark.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace elvast::webkit {
namespace {

constexpr const char* kFile = "memory://localhost/api/files/7/download";

// What the view saw before a request for the file came, and whether that
// request is taken for the view's page load (and so saved when it offers a
// download) rather than answered to the page's script.
TEST(NavigationMark, OnlyARequestOfALoadUnderWayIsThePageLoad) {
  struct Case {
    const char* story;
    std::vector<std::function<void(NavigationMark&)>> seen;
    bool page_load;
  };
  const auto let_through = [](const char* url) { return [url](NavigationMark& mark) { mark.let_through(url); }; };
  const auto started = [](NavigationMark& mark) { mark.load_started(); };
  const auto ended = [](NavigationMark& mark) { mark.load_ended(); };
  const std::vector<Case> cases{
      {"a navigation whose load began", {let_through(kFile), started}, true},
      {"a navigation the page cancelled before its load began (beforeunload)", {let_through(kFile)}, false},
      {"a cancelled navigation, then another page's whole load", {let_through(kFile), let_through("memory://localhost/"), started, ended},
       false},
      {"a load of the address that failed", {let_through(kFile), started, ended}, false},
      {"a load that began with nothing let through", {started}, false},
      {"a page still loading when the file's navigation was let through, its end told before the file's load began",
       {let_through("memory://localhost/"), started, let_through(kFile), ended, started},
       true},
  };
  for (const auto& each : cases) {
    NavigationMark mark;
    for (const auto& step : each.seen) step(mark);
    EXPECT_EQ(mark.take(kFile), each.page_load) << each.story;
    // The load's own request takes the mark once; the script's later ones are the page's.
    EXPECT_FALSE(mark.take(kFile)) << each.story;
  }
  NavigationMark other;
  other.let_through(kFile);
  other.load_started();
  EXPECT_FALSE(other.take("memory://localhost/api/files/8/download"));
  EXPECT_TRUE(other.take(kFile));
}

}  // namespace
}  // namespace elvast::webkit
