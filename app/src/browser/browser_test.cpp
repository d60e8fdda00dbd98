// The shell page drives its tabs, windows and saved state through the
// commands, on the fake engine.
#include <atomic>
#include <chrono>
#include <future>

#include "app/main_window_events.h"

#include "browser/browser_state.h"
#include "browser/browser_views.h"
#include "browser/hosted_tab_events.h"
#include "browser/browser_test_fixture.h"
#include "browser/tab_events.h"
#include "browser/tab_views.h"
#include "browser/tab_website.h"
#include "corvana/api/routes/corvana_neighbours.h"
#include "corvana/store/contributions.h"
#include "corvana/store/corvana_store.h"
#include "corvana/store/projects.h"
#include "popup/popup_windows.h"

namespace elvast::browser {
namespace {

using namespace std::chrono_literals;

const Json kMenuRequest{{"action", "open"},   {"nonce", "a1"}, {"kind", "menu"}, {"html", "<button data-act='x'>X</button>"},
                        {"id", "tab-menu"},   {"anchor", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}},
                        {"viewport", {{"width", 800}, {"height", 600}}}};

// Loops until `ready` holds, yielding between looks.
template <typename F>
void wait_until(F ready) {
  while (!ready()) std::this_thread::yield();
}

TEST(TabAreaTest, ChromeInsetIsScaledRoundedAndKeptInsideTheWindow) {
  struct Case {
    shell::PhysicalSize inner;
    double scale;
    ChromeInset inset;
    shell::PhysicalRect area;
  };
  const Case cases[] = {
      {{1000, 700}, 1.0, {}, {{0, 93}, {1000, 607}}},
      {{1200, 800}, 1.5, {}, {{0, 140}, {1200, 660}}},            // 139.5 rounds away from zero
      {{1600, 1000}, 1.25, {90, 260}, {{325, 113}, {1275, 887}}},
      {{800, 60}, 1.0, {}, {{0, 60}, {800, 0}}},                  // a chrome taller than the window
  };
  for (const auto& c : cases) EXPECT_EQ(tab_area_of(c.inner, c.scale, c.inset), c.area);
}

TEST(TabEventsTest, ShortcutNamesAndDesktopValues) {
  EXPECT_EQ(shortcut_key_name(0x74, false, false), "F5");
  EXPECT_EQ(shortcut_key_name(0x74, true, false), std::nullopt);
  EXPECT_EQ(shortcut_key_name('9', true, false), "9");
  EXPECT_EQ(shortcut_key_name('0', true, false), std::nullopt);
  EXPECT_EQ(shortcut_key_name('T', true, true), std::nullopt);
  EXPECT_EQ(shortcut_key_name('T', true, false), "t");
  EXPECT_EQ(desktop_query_value(*parse_url("https://a.example/?a=1&desktop=work+space&desktop=x")), "work space");
  EXPECT_EQ(desktop_query_value(*parse_url("https://a.example/?desktop")), "");
  EXPECT_EQ(desktop_query_value(*parse_url("https://a.example/?&&desktop=%41")), "A");
  EXPECT_EQ(site_browser_arguments({"--remote-debugging-port=9222", "--remote-debugging-port=+80",
                                    "--remote-debugging-port=65535", "--remote-debugging-port=-1",
                                    "--remote-debugging-port=9x", "--remote-debugging-port=", "--x"}),
            (std::vector<std::string>{"--remote-debugging-port=9223", "--remote-debugging-port=81",
                                      "--remote-debugging-port=65535", "--remote-debugging-port=-1",
                                      "--remote-debugging-port=9x", "--remote-debugging-port=", "--x"}));
}

TEST_F(BrowserTest, ShellOpensSwitchesAndClosesTabsOfEveryKind) {
  ASSERT_EQ(tab_action({{"action", "site"}, {"tab", "tab-1"}, {"url", "https://example.com/"}, {"top", 90}}), kOk);
  auto site = shell.webview("site-tab-1");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->url, "https://example.com/");
  EXPECT_EQ(site->bounds, (shell::PhysicalRect{{0, 90}, {1280, 770}}));
  EXPECT_FALSE(site->settings.commands);  // a tab page never gets the command function
  EXPECT_EQ(site->settings.data_directory, app->data_folder / "webview-sites");

  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-2"}}), kOk);
  ASSERT_EQ(tab_action({{"action", "corvana"}, {"tab", "tab-3"}, {"url", "corvana://localhost/projects"}}), kOk);
  EXPECT_EQ(shell.webview("memory-tab-2")->url, "http://memory.localhost/");
  // Written in the other engine's form, the address opens where this engine serves Corvana.
  EXPECT_EQ(shell.webview("corvana-tab-3")->url, "http://corvana.localhost/projects");
  EXPECT_TRUE(visible("corvana-tab-3"));
  EXPECT_FALSE(visible("site-tab-1"));
  EXPECT_FALSE(visible("memory-tab-2"));

  // Switching back shows the open tab without loading it again.
  ASSERT_EQ(tab_action({{"action", "site"}, {"tab", "tab-1"}, {"url", "https://other.example/"}}), kOk);
  EXPECT_TRUE(visible("site-tab-1"));
  EXPECT_TRUE(shell.webview("site-tab-1")->focused);
  EXPECT_FALSE(visible("corvana-tab-3"));
  EXPECT_EQ(shell.webview("site-tab-1")->url, "https://example.com/");

  // A modal of the shell page hides every tab until it closes.
  ASSERT_EQ(call("shell", "set_modal", {{"open", true}}), Json(nullptr));
  ASSERT_EQ(call("shell", "set_modal", {{"open", true}}), Json(nullptr));
  EXPECT_FALSE(visible("site-tab-1"));
  ASSERT_EQ(call("shell", "set_modal", {{"open", false}}), Json(nullptr));
  EXPECT_TRUE(visible("site-tab-1"));

  // The tab pages speak to the shell page of their window.
  shell.page_sets_title("memory-tab-2", "Notes");
  shell.page_navigates("site-tab-1", "https://example.com/next");
  shell.page_opens_window("site-tab-1", "https://popup.example/");
  auto titles = events_named("site-title");
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back().webview, "shell");
  EXPECT_EQ(titles.back().payload, (Json{{"tab", "tab-2"}, {"title", "Notes"}}));
  ASSERT_EQ(events_named("site-popup").size(), 1u);
  EXPECT_EQ(events_named("site-popup")[0].payload, (Json{{"url", "https://popup.example/"}}));
  EXPECT_EQ(tab_action({{"action", "locate"}, {"tab", "tab-1"}}), (Json{{"ok", true}, {"url", "https://example.com/next"}}));
  EXPECT_EQ(tab_action({{"action", "locate"}, {"tab", "tab-9"}}), (Json{{"ok", true}, {"url", nullptr}}));

  ASSERT_EQ(tab_action({{"action", "closeMemory"}, {"tab", "tab-2"}}), kOk);
  ASSERT_EQ(tab_action({{"action", "close"}, {"tab", "tab-1"}}), kOk);
  EXPECT_FALSE(shell.has_webview("memory-tab-2"));
  EXPECT_FALSE(shell.has_webview("site-tab-1"));
  ASSERT_EQ(tab_action({{"action", "closeMemory"}, {"tab", "tab-2"}}), kOk);  // already gone: no error
}

// An application's tab is trusted by its label, so its page stays on the
// application's own origin; a link elsewhere opens as a new window would.
TEST_F(BrowserTest, ApplicationTabsNeverLeaveTheirOwnOrigin) {
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-2"}}), kOk);
  ASSERT_EQ(tab_action({{"action", "corvana"}, {"tab", "tab-4"}}), kOk);
  const struct {
    const char* label;
    const char* url;
    bool moves;
  } cases[] = {
      {"memory-tab-2", "http://memory.localhost/elvast/memory/0.3.0/index.html", true},
      {"memory-tab-2", "https://attacker.example/", false},
      {"memory-tab-2", "http://memory.localhost:8080/", false},
      {"memory-tab-2", "memory://localhost/", false},  // the other engine's form is not what this one serves
      {"memory-tab-2", "http://corvana.localhost/", false},
      {"memory-tab-2", "http://127.0.0.1:5173/", false},
      {"corvana-tab-4", "http://corvana.localhost/?x=1", true},
      {"corvana-tab-4", "data:text/html,<p>x</p>", false},
      {"corvana-tab-4", "http://user@corvana.localhost/", false},
  };
  for (const auto& c : cases) {
    const std::string before = shell.webview(c.label)->url;
    shell.page_navigates(c.label, c.url);
    EXPECT_EQ(shell.webview(c.label)->url, c.moves ? c.url : before) << c.url;
  }
  // A release preview a Memory page links to opens beside it, as a new window would.
  ASSERT_EQ(events_named("site-popup").size(), 1u);
  EXPECT_EQ(events_named("site-popup")[0].payload, (Json{{"url", "http://127.0.0.1:5173/"}}));
}

TEST_F(BrowserTest, ShortcutKeysReachTheShellAndTheFirstTypingIsReportedOnce) {
  ASSERT_EQ(tab_action({{"action", "site"}, {"tab", "tab-4"}, {"url", "https://example.com/"}}), kOk);
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-5"}}), kOk);
  EXPECT_TRUE(shell.press_key("site-tab-4", {'T', true, false}));  // the page never sees it
  EXPECT_FALSE(shell.press_key("site-tab-4", {'A', true, false}));
  EXPECT_FALSE(shell.press_key("site-tab-4", {'A', false, false}));
  EXPECT_FALSE(shell.press_key("site-tab-4", {'A', false, false}));
  EXPECT_FALSE(shell.press_key("memory-tab-5", {'A', false, false}));
  auto keys = events_named("chrome-key");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].payload, (Json{{"key", "t"}, {"ctrl", true}, {"shift", false}, {"alt", false}}));
  auto touched = events_named("site-touched");
  ASSERT_EQ(touched.size(), 1u);
  EXPECT_EQ(touched[0].payload, (Json{{"tab", "tab-4"}}));
}

// Ctrl+N belongs to the page (Chat starts a conversation with it); only
// Ctrl+Shift+N, the chrome's new window, is taken. The other Ctrl letters are
// taken whatever Shift does, as the chrome has shortcuts for both.
TEST_F(BrowserTest, CtrlNReachesThePageAndCtrlShiftNIsTheChromes) {
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-5"}}), kOk);
  const struct {
    shell::KeyChord chord;
    bool shift;
    bool taken;
  } cases[] = {
      {{'N', true, false}, false, false}, {{'N', true, false}, true, true},  {{'N', false, false}, true, false},
      {{'N', true, true}, true, false},   {{'T', true, false}, true, true},  {{'D', true, false}, false, true},
      {{'9', true, false}, true, true},   {{0x74, false, false}, true, true},
  };
  std::vector<Json> sent;
  for (const auto& c : cases) {
    EXPECT_EQ(shell.press_key("memory-tab-5", c.chord, c.shift), c.taken)
        << c.chord.key_code << (c.chord.ctrl ? " ctrl" : "") << (c.shift ? " shift" : "") << (c.chord.alt ? " alt" : "");
    if (c.taken) sent.push_back(Json{{"key", *shortcut_key_name(c.chord.key_code, c.chord.ctrl, c.chord.alt)},
                                     {"ctrl", c.chord.ctrl}, {"shift", c.shift}, {"alt", c.chord.alt}});
  }
  // A key the page kept is not also run as a shortcut of the chrome.
  std::vector<Json> keys;
  for (const auto& event : events_named("chrome-key")) keys.push_back(event.payload);
  EXPECT_EQ(keys, sent);
}

// Back and Forward step the tab's view through its own history (the view may
// show a page about a failed load, which its own script cannot move), and
// Reload loads its page again.
TEST_F(BrowserTest, HistoryActionsStepTheTabsOwnView) {
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-5"}}), kOk);
  for (const char* action : {"back", "forward", "back", "reload"}) {
    EXPECT_EQ(tab_action({{"action", action}, {"tab", "tab-5"}}), kOk) << action;
  }
  EXPECT_EQ(shell.webview("memory-tab-5")->history_steps, (std::vector<std::string>{"back", "forward", "back"}));
  EXPECT_EQ(shell.webview("memory-tab-5")->reloads, 1);
}

TEST_F(BrowserTest, BrowserActionsRefuseWithTheirSentences) {
  ASSERT_TRUE(popup::ensure_popup_window(handle, "main"));
  struct Case {
    std::string caller;
    Json arguments;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"shell", {{"action", "Site"}, {"tab", "tab-1"}}, "Unknown browser action."},
      {"popup-main", {{"action", "site"}, {"tab", "tab-1"}}, "Command browser_tab not allowed by ACL"},
      {"shell", {{"action", "site"}, {"tab", "tab-1"}}, "Enter an address."},
      {"shell", {{"action", "site"}, {"tab", "tab-01"}, {"url", "https://a.example/"}}, "That tab is not open."},
      {"shell", {{"action", "site"}, {"tab", "tab-1"}, {"url", "http://a.example/"}},
       "Sites open over HTTPS, except a preview on this computer."},
      {"shell", {{"action", "memory"}, {"tab", "tab-1"}, {"url", "https://elvast.example/"}},
       "That address is not Memory on this computer."},
      {"shell", {{"action", "memory"}}, "That tab is not open."},
      {"shell", {{"action", "back"}}, "That tab is not open."},
      {"shell", {{"action", "moveTo"}, {"tab", "tab-1"}, {"record", {{"id", "tab-1"}}}, {"toWindow", "main"}}, "Which window?"},
      {"shell", {{"action", "moveTo"}, {"tab", "tab-1"}, {"record", {{"id", "tab-1"}}}, {"toWindow", "win-012"}}, "Which window?"},
      {"shell", {{"action", "moveTo"}, {"tab", "tab-1"}, {"record", {{"id", "tab-1"}}}, {"toWindow", "win-9"}},
       "That window is not open any more."},
      {"shell", {{"action", "detach"}, {"tab", "tab-1"}, {"record", {{"id", 1}}}}, "The tab's record is missing."},
      {"shell", {{"action", "describe"}}, "Which address?"},
      {"shell", {{"action", "openRelease"}, {"project", "abc"}, {"release", "x"}}, "Which project?"},
      {"shell",
       {{"action", "openRelease"}, {"project", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"},
        {"release", "6f9619ff8b86d011b42d00c04fc964ff"}},
       "Releases are not available in this window."},
  };
  for (const auto& c : cases) {
    auto answer = tab_action(c.arguments, c.caller);
    ASSERT_FALSE(answer.has_value()) << c.arguments.dump();
    EXPECT_EQ(answer.error(), c.sentence) << c.arguments.dump();
  }
  EXPECT_FALSE(shell.has_webview("site-tab-1"));
  // The inset is kept even when the action then fails.
  EXPECT_FALSE(tab_action({{"action", "nothing"}, {"top", 20}, {"left", 601}}).has_value());
  EXPECT_EQ(chrome_inset(*app, "main").top, 20);
  EXPECT_EQ(chrome_inset(*app, "main").left, 0);
  app->local_workspace = false;
  EXPECT_EQ(tab_action({{"action", "layout"}}).error(), "The browser chrome is Beta only.");
}

// One running preview at 127.0.0.1:4567; the rest of delivery is not asked for.
class OnePreview : public corvana::CorvanaDelivery {
 public:
  Json environment_json() override { return Json::object(); }
  std::pair<bool, std::optional<std::int64_t>> runner_alive() override { return {false, std::nullopt}; }
  std::expected<void, ApiError> interrupt_orphaned_jobs(bool, std::optional<std::int64_t>) override { return {}; }
  std::expected<Json, ApiError> list_project_jobs(std::string_view) override { return unused(); }
  std::expected<Json, ApiError> project_job(std::string_view, std::string_view, std::optional<EventsRequest>) override {
    return unused();
  }
  std::expected<void, ApiError> wait_for_job_events(std::string_view, std::string_view, std::uint64_t,
                                                    std::uint64_t) override {
    return {};
  }
  std::expected<Json, ApiError> create_job(std::string_view, const Json&) override { return unused(); }
  std::expected<Json, ApiError> resume_job(std::string_view, std::string_view) override { return unused(); }
  std::expected<Json, ApiError> answer_job(std::string_view, std::string_view, const Json&) override { return unused(); }
  std::expected<Json, ApiError> stop_job(std::string_view, std::string_view) override { return unused(); }
  std::expected<Json, ApiError> open_release(std::string_view, std::string_view) override { return unused(); }
  Json release_runtime(std::string_view) override { return Json::object(); }
  Json stop_release(std::string_view) override { return Json::object(); }
  std::optional<Json> release_served_at(std::string_view address) override {
    if (!address.starts_with("http://127.0.0.1:4567/")) return std::nullopt;
    return Json{{"name", "Timer 1.2"}, {"projectId", "p1"}, {"releaseId", "rel_1"}, {"url", "http://127.0.0.1:4567/"}};
  }

 private:
  static std::expected<Json, ApiError> unused() { return std::unexpected(api_error(500, "Not part of this test.")); }
};

TEST_F(BrowserTest, DescribeNamesTheReleaseAPreviewAddressServes) {
  app->corvana_services->delivery = std::make_shared<OnePreview>();
  auto served = tab_action({{"action", "describe"}, {"url", "http://127.0.0.1:4567/notes?x=1"}});
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(*served, (Json{{"ok", true},
                           {"app", {{"project", "p1"}, {"release", "rel_1"}, {"name", "Timer 1.2"}, {"projectName", nullptr}}}}));
  for (const char* other : {"http://127.0.0.1:4568/", "http://localhost:4567/", "https://127.0.0.1:4567/"}) {
    auto answer = tab_action({{"action", "describe"}, {"url", other}});
    ASSERT_TRUE(answer.has_value()) << other;
    EXPECT_EQ(*answer, (Json{{"ok", true}, {"app", nullptr}})) << other;
  }
}

TEST_F(BrowserTest, BrowseAsksThePickerOverTheAskingWindowAndOnlyOpeningGrantsTheFolder) {
  const auto without = call("shell", "desktop_project", {{"action", "choose"}});
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)["ok"], false);
  EXPECT_EQ((*without)["reason"], "This window has no folder picker. Type the folder's path instead.");

  std::vector<std::string> asked_over;
  std::optional<std::string> chosen = folder.path().string();
  shell.set_folder_chooser([&](const std::string& window, shell::FolderChoice done) {
    asked_over.push_back(window);
    done(chosen);
  });
  EXPECT_EQ(call("shell", "desktop_window", {{"action", "identity"}}).value()["folderPicker"], true);
  EXPECT_EQ(call("shell", "desktop_project", {{"action", "choose"}}),
            (Json{{"ok", true}, {"path", folder.path().string()}}));
  EXPECT_EQ(asked_over, std::vector<std::string>{"main"});
  // Choosing grants nothing; the page's `open` of the chosen path does.
  EXPECT_FALSE(std::filesystem::exists(app->data_folder / "desktop" / "grants.json"));
  chosen.reset();
  EXPECT_EQ(call("shell", "desktop_project", {{"action", "choose"}}), (Json{{"ok", false}, {"canceled", true}}));
  // A picker that goes without answering (its window closed under it) is a cancel.
  shell.set_folder_chooser([](const std::string&, shell::FolderChoice) {});
  EXPECT_EQ(call("shell", "desktop_project", {{"action", "choose"}}), (Json{{"ok", false}, {"canceled", true}}));
}

TEST_F(BrowserTest, SavedStateNamesWindowsAndComesBackForTheWindow) {
  EXPECT_EQ(call("shell", "browser_state", {{"action", "load"}}), Json(nullptr));
  const Json session{{"activeId", "tab-3"},
                     {"tabs", {{{"id", "tab-1"}, {"title", "Example"}}, {{"id", "tab-3"}, {"title", "Corvana"}}}}};
  ASSERT_EQ(call("shell", "browser_state", {{"action", "save"}, {"value", {{"session", session}}}}), kOk);
  auto loaded = call("shell", "browser_state", {{"action", "load"}});
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["session"], session);
  EXPECT_EQ((*loaded)["bounds"]["width"], 1280);  // the window's own bounds replace any the page sent

  // A window opened from here starts beside it and lists by label.
  auto opened = call("shell", "desktop_window", {{"action", "open"}});
  ASSERT_EQ(opened, (Json{{"ok", true}, {"window", "win-2"}}));
  // The window is made on a thread of its own, its popup page last: the test
  // goes on only once that thread is done with the shell.
  for (int i = 0; i < 500 && !shell.has_webview("popup-win-2"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shell.has_webview("shell-win-2"));
  ASSERT_TRUE(shell.has_webview("popup-win-2"));
  EXPECT_EQ(call("shell-win-2", "desktop_window", {{"action", "identity"}}),
            (Json{{"ok", true}, {"label", "win-2"}, {"main", false}, {"prefix", 2}, {"folderPicker", false}}));
  EXPECT_EQ(call("shell", "desktop_window", {{"action", "list"}}),
            (Json{{"ok", true},
                  {"windows", {{{"label", "main"}, {"title", "Corvana"}}, {{"label", "win-2"}, {"title", "New tab"}}}}}));

  // Closing one of two windows forgets it for good; the last one quits and keeps its tabs.
  ASSERT_EQ(call("shell-win-2", "browser_state", {{"action", "save"}, {"value", {{"session", session}}}}), kOk);
  ASSERT_EQ(call("shell-win-2", "desktop_window", {{"action", "closeConfirmed"}}), kOk);
  EXPECT_FALSE(shell.has_window("win-2"));
  EXPECT_EQ(read_window_entry(*app, "win-2"), Json(nullptr));
  ASSERT_EQ(call("shell", "desktop_window", {{"action", "closeConfirmed"}}), kOk);
  EXPECT_NE(read_window_entry(*app, "main"), Json(nullptr));
  // The quit runs on a thread of its own; the test's shell and App must
  // outlive it.
  for (int i = 0; i < 500 && !shell.exit_code(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(shell.exit_code(), 0);

  for (auto action : {"Maximize", "toggle", ""}) {
    EXPECT_EQ(call("shell", "desktop_window", {{"action", action}}).error(), "Unknown window action.");
  }
  EXPECT_EQ(call("shell", "desktop_window", {{"action", "toggleMaximize"}}), (Json{{"ok", true}, {"maximized", true}}));
  EXPECT_EQ(call("shell", "desktop_window", {{"action", "state"}}), (Json{{"ok", true}, {"maximized", true}}));
  EXPECT_EQ(call("shell", "desktop_window", {{"action", "minimize"}}), kOk);
  EXPECT_TRUE(shell.window("main")->minimized);
}

TEST_F(BrowserTest, FavoritesAreAListOfAtMostTwoHundredAndOtherPagesHearOfThem) {
  EXPECT_EQ(call("shell", "browser_state", {{"action", "loadFavorites"}}), Json::array());
  EXPECT_EQ(call("shell", "browser_state", {{"action", "saveFavorites"}, {"value", Json::object()}}).error(),
            "Favorites are a list.");
  Json many = Json::array();
  for (int i = 0; i < 201; ++i) many.push_back(i);
  EXPECT_EQ(call("shell", "browser_state", {{"action", "saveFavorites"}, {"value", many}}).error(), "Too many favorites.");
  many.erase(many.begin());
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-4"}}), kOk);
  ASSERT_EQ(call("shell", "browser_state", {{"action", "saveFavorites"}, {"value", many}}), kOk);
  EXPECT_EQ(call("shell", "browser_state", {{"action", "loadFavorites"}}), many);
  auto heard = events_named("favorites-changed");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].webview, "memory-tab-4");
  EXPECT_EQ(call("memory-tab-4", "browser_state", {{"action", "load"}}).error(), "The page has no command function.");
}

TEST_F(BrowserTest, PopupIsOpenedPlacedAnsweredAndClosed) {
  ASSERT_EQ(call("shell", "chrome_popup", {{"request", kMenuRequest}}), kOk);
  auto popup = shell.window("popup-main");
  ASSERT_TRUE(popup);
  EXPECT_FALSE(popup->visible);
  EXPECT_EQ(popup->settings.owner, "main");
  ASSERT_FALSE(shell.evaluated_scripts("popup-main").empty());
  EXPECT_TRUE(shell.evaluated_scripts("popup-main").back().starts_with("window.__elvastPopup?.show("));

  // The popup page shows the pending request again when it reports ready,
  // then places itself; only the open nonce counts.
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "ready"}}}}), kOk);
  EXPECT_EQ(call("popup-main", "popup_event",
                 {{"event", {{"type", "size"}, {"nonce", "a1"}, {"left", 100.5}, {"top", 60}, {"width", 0}, {"height", 80}}}}),
            kOk);
  popup = shell.window("popup-main");
  EXPECT_TRUE(popup->visible);
  EXPECT_EQ(popup->size, (shell::PhysicalSize{1, 80}));
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "act"}, {"nonce", "a1"}, {"act", "x"}}}}), kOk);
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "act"}, {"nonce", "old"}, {"act", "x"}}}}),
            (Json{{"ok", false}, {"stale", true}}));
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "spin"}, {"nonce", "a1"}}}}).error(),
            "Unknown popup event.");
  EXPECT_EQ(call("shell", "popup_event", {{"event", {{"type", "ready"}}}}).error(),
            "Command popup_event not allowed by ACL");
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "dismiss"}, {"nonce", "a1"}}}}), kOk);
  auto popups = events_named("chrome-popup");
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0].payload, (Json{{"type", "act"}, {"nonce", "a1"}, {"act", "x"}, {"value", nullptr}}));
  EXPECT_EQ(popups[1].payload, (Json{{"type", "closed"}, {"nonce", "a1"}, {"reason", "dismiss"}}));
  EXPECT_FALSE(shell.window("popup-main")->visible);
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "act"}, {"nonce", "a1"}}}}),
            (Json{{"ok", false}, {"stale", true}}));
}

// A popup page that cannot run the show script (it threw, or its process is
// gone) is not reported shown: the shell hears why, and the request waits for
// the page's next ready.
TEST_F(BrowserTest, APopupWhosePageCannotShowItAnswersWhy) {
  ASSERT_EQ(call("shell", "chrome_popup", {{"request", kMenuRequest}}), kOk);
  shell.answer_scripts("popup-main", [](const std::string& script) -> shell::Result<std::string> {
    if (script.starts_with("window.__elvastPopup?.show(")) return std::unexpected(std::string("TypeError: show failed"));
    return std::string("null");
  });
  auto answer = call("shell", "chrome_popup", {{"request", kMenuRequest}});
  ASSERT_FALSE(answer) << "answered " << answer->dump();
  EXPECT_EQ(answer.error(), "TypeError: show failed");
  shell.answer_scripts("popup-main", [](const std::string&) -> shell::Result<std::string> { return std::string("true"); });
  EXPECT_EQ(call("popup-main", "popup_event", {{"event", {{"type", "ready"}}}}), kOk);
  EXPECT_TRUE(shell.evaluated_scripts("popup-main").back().starts_with("window.__elvastPopup?.show("));
}

// The popup page's ready report is answered on the event loop, as every
// popup event is: it hands the waiting request to the page without waiting
// for the page's answer, which would come through that same loop.
TEST_F(BrowserTest, APopupPageThatBecomesReadyIsHandedItsRequestWithoutHoldingTheLoop) {
  ASSERT_EQ(call("shell", "chrome_popup", {{"request", kMenuRequest}}), kOk);
  const auto shows_before = shell.evaluated_scripts("popup-main").size();
  std::promise<void> release;
  auto released = release.get_future().share();
  shell.post([released] { released.wait(); });
  auto answer = call("popup-main", "popup_event", {{"event", {{"type", "ready"}}}});
  release.set_value();
  EXPECT_EQ(answer, kOk);
  const auto scripts = shell.evaluated_scripts("popup-main");
  ASSERT_EQ(scripts.size(), shows_before + 1);
  EXPECT_TRUE(scripts.back().starts_with("window.__elvastPopup?.show("));
  EXPECT_NE(scripts.back().find("\"nonce\":\"a1\""), std::string::npos);
}

// Shortly after the popup loses the focus, the focus check keeps it while the
// person pressed on it or on the strip above it, and closes it otherwise; it
// concerns only the popup that lost the focus.
TEST_F(BrowserTest, TheFocusCheckKeepsThePopupUnderThePointerAndClosesItOtherwise) {
  using Kind = shell::WindowEvent::Kind;
  auto focus = [&](const std::string& label, bool focused) {
    auto event = shell::WindowEvent::of(Kind::focused);
    event.focused = focused;
    shell.fire_window_event(label, event);
  };
  auto open = [&](const std::string& nonce) {
    Json request = kMenuRequest;
    request["nonce"] = nonce;
    ASSERT_EQ(call("shell", "chrome_popup", {{"request", request}}), kOk);
    // Placed at (100, 60) in the main window's inner area, 200 × 150.
    ASSERT_EQ(call("popup-main", "popup_event",
                   {{"event", {{"type", "size"}, {"nonce", nonce}, {"left", 100}, {"top", 60}, {"width", 200}, {"height", 150}}}}),
              kOk);
    ASSERT_TRUE(shell.is_focused("popup-main").value_or(false));
  };
  auto closed = [&] {
    std::vector<Json> found;
    for (const auto& event : events_named("chrome-popup")) {
      if (event.payload["type"] == "closed") found.push_back(event.payload);
    }
    return found;
  };
  struct Case {
    const char* what;
    bool program_in_front;
    std::optional<shell::PhysicalPosition> pointer;
    bool kept;
  };
  const Case cases[] = {
      {"a press on the popup", true, shell::PhysicalPosition{150, 100}, true},
      {"a press on the strip above it", true, shell::PhysicalPosition{1000, 20}, true},
      {"a press on the page beside it", true, shell::PhysicalPosition{1000, 100}, false},
      {"a press below it", true, shell::PhysicalPosition{150, 400}, false},
      {"another program in front", false, shell::PhysicalPosition{150, 100}, false},
      {"no pointer on the screen", true, std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string nonce = "n" + std::to_string(++n);
    open(nonce);
    const auto before = closed().size();
    // The press took the focus to the main window, or another program took it.
    ASSERT_TRUE(shell.focus_window("main"));
    if (!c.program_in_front) focus("main", false);
    shell.move_pointer(c.pointer);
    popup::check_popup_focus(handle, "main", nonce);
    if (c.kept) {
      EXPECT_EQ(closed().size(), before);
      EXPECT_TRUE(shell.is_focused("popup-main").value_or(false));
      EXPECT_TRUE(shell.webview("popup-main")->focused);
      ASSERT_EQ(call("shell", "chrome_popup", {{"request", {{"action", "close"}, {"nonce", nonce}}}}), kOk);
    } else {
      ASSERT_EQ(closed().size(), before + 1);
      EXPECT_EQ(closed().back(), (Json{{"type", "closed"}, {"nonce", nonce}, {"reason", "blur"}}));
      EXPECT_FALSE(shell.is_visible("popup-main").value_or(true));
    }
  }

  // A popup closed by a resize hides its window, which so loses the focus:
  // the popup the person opens next is no concern of that loss.
  shell.move_pointer(std::nullopt);
  open("first");
  ASSERT_EQ(call("shell", "chrome_popup", {{"request", {{"action", "close"}, {"nonce", "first"}}}}), kOk);
  open("second");
  const auto before = closed().size();
  popup::check_popup_focus(handle, "main", "first");
  EXPECT_EQ(closed().size(), before);
  EXPECT_TRUE(shell.is_visible("popup-main").value_or(false));

  // The watch that the focus loss starts closes the popup a moment later,
  // and gives the shell page the focus back last.
  focus("popup-main", false);
  wait_until([&] { return closed().size() == before + 1 && shell.webview("shell")->focused; });
  EXPECT_EQ(closed().back(), (Json{{"type", "closed"}, {"nonce", "second"}, {"reason", "blur"}}));
}

// The window's popup is made on a thread of its own while its shell page
// goes on; the page asking for a popup meanwhile waits for that one, and
// exactly one is made.
TEST_F(BrowserTest, APopupAskedForWhileItIsBeingMadeIsMadeOnceAndShows) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> builds{0};
  shell.hold_webview_creation("popup-main", [&] {
    if (builds++ == 0) entered.set_value();
    released.wait();
  });
  popup::prepare_popup_windows(handle, "main");
  entered.get_future().wait();
  auto asked = std::async(std::launch::async, [&] { return call("shell", "chrome_popup", {{"request", kMenuRequest}}); });
  wait_until([&] { return app->browser.popup_making.waiting("main") == 1; });
  release.set_value();
  EXPECT_EQ(asked.get(), kOk);
  EXPECT_EQ(builds, 1);
  ASSERT_FALSE(shell.evaluated_scripts("popup-main").empty());
  EXPECT_TRUE(shell.evaluated_scripts("popup-main").back().starts_with("window.__elvastPopup?.show("));
}

// A quit right after the start, while the popup is still being made, waits
// for it: the shell it reaches ends only after it.
TEST_F(BrowserTest, QuittingWhileThePopupIsBeingMadeWaitsForIt) {
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  shell.hold_webview_creation("popup-main", [&] {
    entered.set_value();
    released.wait();
  });
  popup::prepare_popup_windows(handle, "main");
  entered.get_future().wait();
  std::thread quitting([&] { quit_app(handle); });
  // Once quitting has begun no popup starts any more...
  wait_until([&] { return !app->browser.popup_making.run("win-9", [] { return SingleFlight::Outcome{}; }); });
  // ...and the shell goes on while the one under way is made.
  EXPECT_FALSE(shell.exit_code());
  release.set_value();
  quitting.join();
  wait_until([&] { return shell.exit_code().has_value(); });
  EXPECT_EQ(shell.exit_code(), 0);
  EXPECT_TRUE(shell.has_webview("popup-main"));
}

TEST_F(BrowserTest, PopupRequestsAreCheckedFieldByField) {
  auto with = [](Json change) {
    Json request{{"action", "open"}, {"nonce", "n"}, {"kind", "menu"}, {"html", "<p>x</p>"}, {"id", "m"},
                 {"anchor", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
                 {"viewport", {{"width", 1}, {"height", 1}}}};
    request.merge_patch(change);
    return Json{{"request", request}};
  };
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"action", "show"}}, "Unknown popup action."},
      {{{"nonce", std::string(65, 'n')}}, "The popup request's nonce is out of bounds."},
      {{{"kind", "menus"}}, "That popup kind is not offered."},
      {{{"kind", std::string(17, 'k')}}, "The popup request's kind is out of bounds."},
      {{{"kind", 3}}, "The popup request needs kind."},
      {{{"html", ""}}, "The popup request's html is out of bounds."},
      {{{"anchor", {{"x", 100000.5}}}}, "The popup request's x is out of bounds."},
      {{{"anchor", nullptr}}, "The popup request needs x."},
      {{{"viewport", nullptr}}, "The popup request needs width."},
  };
  for (const auto& [change, sentence] : cases) {
    EXPECT_EQ(call("shell", "chrome_popup", with(change)).error(), sentence) << change.dump();
  }
  EXPECT_EQ(call("shell", "chrome_popup", with({{"nonce", std::string(64, 'n')}, {"anchor", {{"x", 100000.0}}}})), kOk);
  EXPECT_EQ(call("shell", "chrome_popup", {{"request", {{"action", "close"}, {"nonce", "stale"}}}}), kOk);
}

TEST_F(BrowserTest, UnsavedWorkIsAskedOfTheTabsThemselves) {
  EXPECT_EQ(call("shell", "workspace_work", Json::object()), (Json{{"work", "nothing"}}));
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-5"}}), kOk);
  ASSERT_EQ(tab_action({{"action", "corvana"}, {"tab", "tab-6"}}), kOk);
  shell.answer_scripts("memory-tab-5", [](const std::string&) { return shell::Result<std::string>("false"); });
  EXPECT_EQ(call("shell", "workspace_work", Json::object()),
            (Json{{"work", "unknown"}, {"reason", "Corvana on this computer is still loading."}}));
  shell.answer_scripts("corvana-tab-6", [](const std::string&) { return shell::Result<std::string>("true"); });
  EXPECT_EQ(call("shell", "workspace_work", {{"tab", "tab-6"}}),
            (Json{{"work", "unsaved"}, {"reason", "A local tab has unfinished work or an operation in progress."}}));
  EXPECT_EQ(call("shell", "workspace_work", {{"tab", "tab-77"}}), (Json{{"work", "nothing"}}));
  auto asked = shell.evaluated_scripts("corvana-tab-6");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(),
            "typeof window.__elvastLocalCorvana?.unsaved === 'function' ? Boolean((window.__elvastLocalCorvana?.unsaved)()) : null");
  // With the Corvana tab clean, the Memory tab decides.
  shell.answer_scripts("corvana-tab-6", [](const std::string&) { return shell::Result<std::string>("false"); });
  EXPECT_EQ(call("shell", "workspace_work", Json::object()), (Json{{"work", "nothing"}}));
  shell.answer_scripts("memory-tab-5", [](const std::string&) { return shell::Result<std::string>("\"yes\""); });
  EXPECT_EQ(call("shell", "workspace_work", Json::object()),
            (Json{{"work", "unknown"}, {"reason", "Memory on this computer is still loading."}}));
}

TEST_F(BrowserTest, AContributionsOpenFolderAskOpensItsWorkFolderInTheShell) {
  TempFolder root;
  app->corvana_store = corvana::open_corvana_store(root.path() / "corvana", "Dana K.").value();
  const Json project = corvana::create_project(*app->corvana_store, Json{{"name", "garden"}}).value();
  const Json contribution =
      corvana::start_contribution(*app->corvana_store, project["id"].get<std::string>(), Json{{"title", "Work"}}).value();
  ASSERT_EQ(tab_action({{"action", "corvana"}, {"tab", "tab-4"}}), kOk);
  const auto ask = [&](const std::string& query) {
    shell.webview("corvana-tab-4")->settings.on_new_window(shell.origin_of("corvana") + "/?" + query);
  };
  ask("desktop=folder&contribution=no-such-contribution");
  ask("desktop=folder");
  EXPECT_TRUE(events_named("open-folder").empty());
  ask("desktop=folder&contribution=" + contribution["id"].get<std::string>());
  const auto opened = events_named("open-folder");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].webview, "shell");
  EXPECT_EQ(opened[0].payload, (Json{{"path", contribution["folder"]}}));
}

TEST_F(BrowserTest, OnlyTheSitesOwnPageInTheMainSiteTabMayAskTheProgram) {
  const std::string website = "https://elvast.example/";
  app->browser.carried_requests.with([](auto& requests) { requests["tab-1"] = Json{{"kind", "chat"}, {"text", "Plan"}}; });
  shell::WebViewSettings settings;
  settings.url = website;
  settings.on_new_window = [&](const std::string& url) { on_hosted_navigation(handle, website, "elvast-tab-1", url); };
  ASSERT_TRUE(shell.create_webview("main", "elvast-tab-1", std::move(settings)));
  const std::string placed = website + "elvast/?desktop=carried";
  // The access gateway's sign-in shows in the same tab: its page is not the site.
  shell.page_navigates("elvast-tab-1", "https://gateway.example/sign-in");
  shell.page_opens_window("elvast-tab-1", placed);
  EXPECT_TRUE(events_named("hosted-carried").empty());
  shell.page_navigates("elvast-tab-1", website + "#app=chat");
  shell.page_opens_window("elvast-tab-1", placed);
  EXPECT_EQ(events_named("hosted-carried").size(), 1u);
  EXPECT_TRUE(app->browser.carried_requests.with([](const auto& requests) { return requests.empty(); }));
}

TEST_F(BrowserTest, SettingsAreChangedAndAnnounced) {
  EXPECT_EQ(call("shell", "desktop_settings", {{"action", "get"}}), (Json{{"gamesEnabled", false}, {"shade", nullptr}}));
  EXPECT_EQ(call("shell", "desktop_settings", {{"action", "set"}, {"gamesEnabled", true}, {"shade", "Slate"}}).error(),
            "Choose one of the shades: forest, slate, berry, sand.");
  EXPECT_TRUE(app->games_enabled);
  EXPECT_EQ(call("shell", "desktop_settings", {{"action", "set"}, {"shade", "slate"}}),
            (Json{{"gamesEnabled", true}, {"shade", "slate"}}));
  auto changes = events_named("settings-changed");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].payload, (Json{{"gamesEnabled", true}}));
  EXPECT_EQ(changes[1].payload, (Json{{"shade", "slate"}}));
  EXPECT_EQ(call("shell", "desktop_settings", {{"action", "GET"}}).error(), "Unknown settings action.");
  EXPECT_EQ(call("shell", "desktop_profile", Json::object()).error(), "This window uses the hosted sign-in.");
  EXPECT_EQ(call("shell", "sign_out", Json::object()).error(), "The Elvast tab is closed.");
}

// The session seen in a tab that is not an open main-site tab is unknown: the
// site is not asked, and the session stored from an earlier check stays as
// it was, but is not given as that tab's.
TEST_F(BrowserTest, ATabThatIsNotAnOpenMainSiteTabHasAnUnknownSession) {
  auto website = new_website("https://elvast.example/", std::nullopt, app->data_folder).value();
  website->store(WebsiteSession{WebsiteSession::State::person, SitePerson{"acct", "a@x"}, {}});
  TabWebsite site(handle, website);
  for (std::string tab : {"tab-9", "elvast-tab-9", "tab-09", "memory-tab-1"}) {
    EXPECT_EQ(site.check_tab_session(tab).kind, SiteSession::Kind::unknown) << tab;
  }
  EXPECT_EQ(website->snapshot().state, WebsiteSession::State::person);
}

}  // namespace
}  // namespace elvast::browser
