#include <gtest/gtest.h>

#include "commands/main_window.h"
#include "commands/tab_webviews.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

class WindowsTest : public ::testing::Test {
 protected:
  shell::FakeShell shell;
  std::atomic<std::uint64_t> counter{2};
  std::vector<std::string> calls;  // the hooks, in the order they ran
  // `beta` and `browser_mode` keep their default of false until a test sets them.
  WindowEnvironment services = make_environment(shell);

  // Takes the shell as a parameter so that a test can use one with another scale factor, while the
  // hooks still write to the same `calls`.
  WindowEnvironment make_environment(shell::WindowShell& target) {
    WindowEnvironment s;
    s.shell = &target;
    s.title = "Elvast Beta";
    s.webview_browser_arguments = {"--lang=en"};
    s.website_address = "https://elvast.example/";
    s.window_counter = &counter;
    // Answers true for addresses of the main site and false for others; the tab's navigation
    // handler passes this answer on.
    s.open_external_address = [](const std::string&, const std::string& url) { return url.starts_with("https://elvast.example/"); };
    s.on_hosted_navigation = [this](const std::string& tab, const std::string&) { calls.push_back("new-window " + tab); };
    s.desktop_shell_css = [] { return std::string("/* shell style */"); };
    s.report_tab_address = [this](const std::string& tab, const shell::PageLoad&) { calls.push_back("load " + tab); };
    s.report_site_title = [this](const std::string& tab, const std::string&) { calls.push_back("title " + tab); };
    // Fails every time, so each beta tab opened here also shows that this failure does not stop
    // the tab.
    s.register_app_file_serving = [this](const std::string& tab) -> shell::Status {
      calls.push_back("files " + tab);
      return std::unexpected(std::string("no files"));
    };
    s.attach_tab_keys = [this](const std::string& tab, shell::WebViewSettings&) { calls.push_back("keys " + tab); };
    s.install_window_event_handler = [this](const std::string& window) { calls.push_back("events " + window); };
    s.lay_out_window = [this](const std::string& window) { calls.push_back("layout " + window); };
    // A top of 77 differs from the classic 44 or 66, so the bounds of a tab show which of the two
    // placements was used.
    s.tab_area = [](const std::string&) -> shell::Result<shell::PhysicalRect> { return shell::PhysicalRect{{0, 77}, {800, 500}}; };
    return s;
  }
};

TEST_F(WindowsTest, ClassicMainWindowHasShellPageAndMainSiteTab) {
  ASSERT_TRUE(create_main_window(services, "main", std::nullopt));
  auto window = shell.window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->settings.title, "Elvast Beta");
  EXPECT_EQ(window->settings.inner_size, kDefaultWindowSize);
  EXPECT_FALSE(window->settings.position.has_value());
  EXPECT_EQ(window->settings.min_inner_size, kSmallestWindowSize);
  EXPECT_TRUE(window->settings.decorations);

  auto page = shell.webview("shell");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->url, shell::app_page_url("index.html"));
  EXPECT_TRUE(page->settings.commands);
  EXPECT_EQ(page->bounds, (shell::PhysicalRect{{0, 0}, {1280, 860}}));
  EXPECT_EQ(page->settings.browser_arguments, std::vector<std::string>{"--lang=en"});
  // The shell page may move between the application's own pages but not to the main site, which
  // belongs in the tab.
  EXPECT_TRUE(page->settings.on_navigation(shell::app_page_url("popup.html")));
  EXPECT_FALSE(page->settings.on_navigation("https://elvast.example/"));
  // This address begins with the text of the application's origin, but its host goes on after it.
  // A plain prefix comparison would let it through.
  EXPECT_FALSE(page->settings.on_navigation(shell::scheme_origin(shell::kAppScheme) + ".evil.example/"));

  auto tab = shell.webview("elvast");
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->window, "main");
  EXPECT_EQ(tab->url, "https://elvast.example/");
  EXPECT_FALSE(tab->settings.commands);  // tab pages never get the command function
  // The strip takes 44 of the window's 860 pixels, which leaves 816 for the tab.
  EXPECT_EQ(tab->bounds, (shell::PhysicalRect{{0, 44}, {1280, 816}}));
  // The event handler is installed before the layout runs. No "keys" or "files" entry appears,
  // because those hooks need browser mode and the beta edition.
  EXPECT_EQ(calls, (std::vector<std::string>{"events main", "layout main"}));
}

TEST_F(WindowsTest, BrowserWindowsHaveNoMainSiteTabAndTheirOwnShellLabel) {
  services.browser_mode = true;
  // The values lie near the accepted limits, with a width of 640 and an x just inside 20000 in
  // size, and the fraction in x has to survive.
  ASSERT_TRUE(create_main_window(services, "win-3", Json{{"x", -19999.5}, {"y", 10}, {"width", 640.0}, {"height", 480}}));
  auto window = shell.window("win-3");
  EXPECT_FALSE(window->settings.decorations);
  EXPECT_EQ(window->settings.inner_size, (shell::LogicalSize{640, 480}));
  EXPECT_EQ(window->settings.position, (shell::LogicalPosition{-19999.5, 10}));
  auto page = shell.webview("shell-win-3");
  ASSERT_TRUE(page.has_value());
  // The shell page is the one web view here; a browser window does not get the "elvast" tab that a
  // classic window gets.
  EXPECT_EQ(shell.webview_labels(), std::vector<std::string>{"shell-win-3"});
  // The page knows it is a browser's before its first paint; a classic window's does not.
  ASSERT_EQ(page->settings.init_scripts.size(), 1u);
  EXPECT_EQ(page->settings.init_scripts[0].source, "window.__elvastBrowserChrome = true;");
  services.browser_mode = false;
  ASSERT_TRUE(create_main_window(services, "main", std::nullopt));
  EXPECT_TRUE(shell.webview("shell")->settings.init_scripts.empty());
}

TEST_F(WindowsTest, SavedBoundsOutOfRangeAreIgnored) {
  // Each record has one fault: width one below 640, height one above 10000, x at 20000, y at
  // -20000, a width given as text, a missing y, and an array in place of an object. One bad value
  // discards the whole record, not just that field.
  const Json rejected[] = {
      Json{{"x", 0}, {"y", 0}, {"width", 639}, {"height", 600}},
      Json{{"x", 0}, {"y", 0}, {"width", 800}, {"height", 10001}},
      Json{{"x", 20000}, {"y", 0}, {"width", 800}, {"height", 600}},
      Json{{"x", 0}, {"y", -20000}, {"width", 800}, {"height", 600}},
      Json{{"x", 0}, {"y", 0}, {"width", "800"}, {"height", 600}},
      Json{{"x", 0}, {"width", 800}, {"height", 600}},
      Json::array({0, 0, 800, 600}),
  };
  for (const auto& bounds : rejected) EXPECT_FALSE(saved_window_placement(bounds).has_value()) << bounds.dump();
  EXPECT_FALSE(saved_window_placement(std::nullopt).has_value());
  // The largest accepted width, 10000, is kept; the refused height of 10001 above is one past the
  // same limit.
  auto kept = saved_window_placement(Json{{"x", 1}, {"y", 2}, {"width", 10000}, {"height", 480}});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size, (shell::LogicalSize{10000, 480}));
}

// Two screens side by side, the primary first, each with a panel along its top.
TEST_F(WindowsTest, SavedPlacesComeBackOnAScreenPresent) {
  // These rectangles give position and then size, whereas the placements below give size and then
  // position. The primary covers x 0 to 1920 and y 30 to 1080, the second x 1920 to 3200 and y 0
  // to 1024.
  const std::vector<shell::LogicalRect> screens = {{{0, 30}, {1920, 1050}}, {{1920, 0}, {1280, 1024}}};
  struct Case {
    const char* what;
    WindowPlacement saved;
    WindowPlacement restored;
  };
  // A window is moved just as far as it needs. At x 2400 a width of 900 ends at 3300, past the
  // edge at 3200, so x becomes 2300. At y 4000 a height of 700 has to end at 1080, so y becomes
  // 380. The size changes just when the window is larger than its screen, as with 1600 by 1200 on
  // the second one.
  const Case cases[] = {
      {"inside a screen: kept", {{1000, 700}, {100, 80}}, {{1000, 700}, {100, 80}}},
      {"on the second screen: kept", {{800, 600}, {2100, 200}}, {{800, 600}, {2100, 200}}},
      {"under the panel: moved below it", {{1000, 700}, {50, 0}}, {{1000, 700}, {50, 30}}},
      {"mostly on the second screen, past its edge: pulled in there", {{900, 600}, {2400, 100}}, {{900, 600}, {2300, 100}}},
      {"on a screen unplugged since: on the primary", {{1000, 700}, {-3000, 200}}, {{1000, 700}, {0, 200}}},
      {"below every screen: on the primary", {{1000, 700}, {500, 4000}}, {{1000, 700}, {500, 380}}},
      {"larger than the screen it is on: made to fit", {{1600, 1200}, {2000, 0}}, {{1280, 1024}, {1920, 0}}},
  };
  for (const auto& c : cases) {
    const auto fitted = fit_to_screens(c.saved, screens);
    EXPECT_EQ(fitted.size, c.restored.size) << c.what;
    EXPECT_EQ(fitted.position, c.restored.position) << c.what;
  }
  // With an empty screen list there is nothing to measure against, so the saved place comes back
  // unchanged.
  const auto kept = fit_to_screens({{1000, 700}, {-3000, 200}}, {});
  EXPECT_EQ(kept.position, (shell::LogicalPosition{-3000, 200})) << "no screens to fit to";

  // The window is made where it fits, and maximised when it was.
  shell.set_screen_work_areas(screens);
  services.browser_mode = true;
  // The place is fitted even for a maximised window: x -3000 lies on neither screen and becomes 0
  // on the primary.
  ASSERT_TRUE(create_main_window(services, "main",
                                 Json{{"x", -3000}, {"y", 200}, {"width", 1000}, {"height", 700}, {"maximized", true}}));
  EXPECT_EQ(shell.window("main")->settings.position, (shell::LogicalPosition{0, 200}));
  EXPECT_TRUE(shell.window("main")->settings.maximized);
  EXPECT_TRUE(shell.is_maximized("main").value_or(false));
  // The text "yes" is not a boolean and counts as not maximised, and a record without bounds gives
  // the default size.
  ASSERT_TRUE(create_main_window(services, "win-2", Json{{"maximized", "yes"}}));
  EXPECT_FALSE(shell.window("win-2")->settings.maximized);
  EXPECT_EQ(shell.window("win-2")->settings.inner_size, kDefaultWindowSize);
}

TEST_F(WindowsTest, CreationStopsAtTheFirstFailure) {
  shell.fail_window_creation("main", "no display");
  EXPECT_EQ(create_main_window(services, "main", std::nullopt).error(), "no display");
  // The window itself can be created this time and its shell page cannot. The empty `calls` below
  // shows that neither the event handler nor the layout runs until both exist.
  shell.fail_webview_creation("shell-win-2", "no page");
  EXPECT_EQ(create_main_window(services, "win-2", std::nullopt).error(), "no page");
  EXPECT_TRUE(calls.empty());
}

TEST_F(WindowsTest, NewWindowsAreNumberedFromTwoInBrowserModeOnly) {
  std::vector<std::string> opened;
  services.new_window_body = [&](const std::string& from, const std::string& label,
                                 std::vector<Json> records) -> std::expected<void, std::string> {
    opened.push_back(from + ">" + label + ":" + std::to_string(records.size()));
    return {};
  };
  // Refused before a number is taken, so the first window opened below is still "win-2".
  EXPECT_EQ(open_new_window(services, "main", {}).error(), "Only the Beta browser opens more windows.");
  services.browser_mode = true;
  EXPECT_EQ(open_new_window(services, "main", {Json{{"id", "tab-1"}}}), "win-2");
  EXPECT_EQ(open_new_window(services, "win-2", {}), "win-3");
  // Read without waiting, so open_new_window must have run the hook by the time it returns. The
  // `desktop_window` command differs: it answers while the hook runs on another thread.
  EXPECT_EQ(opened, (std::vector<std::string>{"main>win-2:1", "win-2>win-3:0"}));
  services.new_window_body = [](const std::string&, const std::string&, std::vector<Json>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("The window could not be opened."));
  };
  // The failure of the hook reaches the caller as the error.
  EXPECT_EQ(open_new_window(services, "main", {}).error(), "The window could not be opened.");
  // The counter began at 2: two windows took 2 and 3, the failed one used up 4, and the refused
  // call took none.
  EXPECT_EQ(counter.load(), 5u);  // a number is never given out twice
}

TEST_F(WindowsTest, TabWebViewOpensOnceAndOnlyInAnOpenWindow) {
  EXPECT_EQ(open_tab_webview(services, "main", "elvast-tab-1", "https://elvast.example/").error(),
            "The window is not open.");
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(open_tab_webview(services, "main", "elvast-tab-1", "https://elvast.example/"));
  // Opening the same label again succeeds but changes nothing, so the page stays at the first
  // address, as checked below.
  ASSERT_TRUE(open_tab_webview(services, "main", "elvast-tab-1", "https://elvast.example/other"));
  EXPECT_EQ(shell.webview_labels(), std::vector<std::string>{"elvast-tab-1"});
  EXPECT_EQ(shell.webview("elvast-tab-1")->url, "https://elvast.example/");
}

TEST_F(WindowsTest, ClassicTabSitsBelowTheScaledTopStrip) {
  // The strip would be 44 but the window is 30 high, so the tab starts at 30 with height 0 instead
  // of wrapping to a huge one.
  EXPECT_EQ(classic_tab_rect({640, 30}, 1), (shell::PhysicalRect{{0, 30}, {640, 0}}));
  // 1.5 × 44 is 66, and 900 - 66 leaves 834.
  EXPECT_EQ(classic_tab_rect({960, 900}, 1.5), (shell::PhysicalRect{{0, 66}, {960, 834}}));
  // A negative scale gives a strip of -88, which is raised to 0, so the tab fills the window.
  EXPECT_EQ(classic_tab_rect({960, 900}, -2), (shell::PhysicalRect{{0, 0}, {960, 900}}));
  // A scale that is not a number counts as 1 and gives the plain strip of 44.
  EXPECT_EQ(classic_tab_rect({960, 900}, std::nan("")), (shell::PhysicalRect{{0, 44}, {960, 856}}));

  shell::FakeShell scaled(1.5);
  auto s = make_environment(scaled);
  shell::WindowSettings small;
  small.inner_size = shell::LogicalSize{640, 480};
  ASSERT_TRUE(scaled.create_window("main", small));
  ASSERT_TRUE(open_tab_webview(s, "main", "elvast", "https://elvast.example/"));
  // At scale 1.5 the logical 640 by 480 becomes 960 by 720 device pixels; the strip takes 66 of
  // them and leaves 654. Browser mode is off, so the tab_area hook is not asked.
  EXPECT_EQ(scaled.webview("elvast")->bounds, (shell::PhysicalRect{{0, 66}, {960, 654}}));
}

TEST_F(WindowsTest, HandlersFollowTheEditionAndTheMode) {
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(open_tab_webview(services, "main", "elvast", "https://elvast.example/"));
  auto stable = shell.webview("elvast");
  // Outside the beta edition the style script and the load and title reports are left out, though
  // their hooks are set. The navigation guard and the new-window handler are attached in both
  // editions.
  EXPECT_TRUE(stable->settings.init_scripts.empty());
  EXPECT_FALSE(stable->settings.on_page_load);
  EXPECT_FALSE(stable->settings.on_title_changed);
  ASSERT_TRUE(stable->settings.on_navigation);
  EXPECT_FALSE(stable->settings.on_navigation("https://elsewhere.example/"));
  ASSERT_TRUE(stable->settings.on_new_window);
  // Opening the classic tab ran none of the recording hooks: keys need browser mode and file
  // serving needs the beta edition.
  EXPECT_TRUE(calls.empty());

  services.beta = true;
  services.browser_mode = true;
  // A new label is needed, because settings are fixed when a web view is made and opening "elvast"
  // again would return early with the old ones.
  ASSERT_TRUE(open_tab_webview(services, "main", "elvast-tab-7", "https://elvast.example/"));
  auto beta = shell.webview("elvast-tab-7");
  ASSERT_EQ(beta->settings.init_scripts.size(), 1u);
  EXPECT_TRUE(beta->settings.init_scripts[0].main_frame_only);
  EXPECT_EQ(beta->bounds, (shell::PhysicalRect{{0, 77}, {800, 500}}));  // the window's tab area
  // The title is reported at once while page loads wait for run_pending, so "title" comes before
  // all four "load" entries in the list below.
  shell.page_sets_title("elvast-tab-7", "Home");
  shell.page_navigates("elvast-tab-7", "https://elvast.example/next");
  shell.run_pending();  // the first page and the next one each load: started, then finished
  shell.page_opens_window("elvast-tab-7", "https://elvast.example/popup");
  // File serving failed, and the tab opened all the same.
  EXPECT_EQ(calls, (std::vector<std::string>{"keys elvast-tab-7", "files elvast-tab-7", "title elvast-tab-7",
                                             "load elvast-tab-7", "load elvast-tab-7", "load elvast-tab-7",
                                             "load elvast-tab-7", "new-window elvast-tab-7"}));

  // The area is asked for before the web view is created, so this failure returns the hook's text
  // and leaves no tab behind.
  services.tab_area = [](const std::string&) -> shell::Result<shell::PhysicalRect> {
    return std::unexpected(std::string("That window is not open any more."));
  };
  EXPECT_EQ(open_tab_webview(services, "main", "elvast-tab-8", "https://elvast.example/").error(),
            "That window is not open any more.");
  EXPECT_FALSE(shell.has_webview("elvast-tab-8"));
}

}  // namespace
}  // namespace elvast
