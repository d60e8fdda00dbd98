// The first tab's view is opened beside the shell page from the saved session
// and the launch target, as the page would open it, and the page keeps it.
#include "browser/first_tab.h"

#include "browser/browser_test_fixture.h"

namespace elvast::browser {
namespace {

Json tab(const std::string& id, const std::string& kind, const std::string& location) {
  return Json{{"id", id}, {"kind", kind}, {"location", location}, {"title", "T"}};
}

TEST(FirstTabTest, TheTabIsTheOneThePageWouldShowFirst) {
  const Json memory_home = tab("tab-3", "memory", "http://memory.localhost/");
  const Json memory_record = tab("tab-5", "memory", "http://memory.localhost/#record=r1");
  const Json chat = tab("tab-8", "memory", "http://memory.localhost/#app=chat");
  const Json website = tab("tab-2", "web", "https://example.com/");
  const Json devices = tab("tab-4", "devices", "http://devices.localhost/#x=1");
  const Json other_window = tab("tab-2000009", "memory", "http://memory.localhost/#app=server");
  const Json session{{"tabs", {website, memory_record, memory_home, chat}}, {"activeId", "tab-5"}, {"next", 9}};
  struct Case {
    const char* name;
    Json session;
    std::optional<std::string> launch;
    std::optional<FirstTab> expected;
  };
  const std::vector<Case> cases{
      {"restored: the saved active tab", session, std::nullopt,
       FirstTab{TabKind::memory, "tab-5", "http://memory.localhost/#record=r1"}},
      {"restored: a website shows first, so nothing", Json{{"tabs", {website, memory_home}}, {"activeId", "tab-2"}},
       std::nullopt, std::nullopt},
      {"restored: an active id that is gone gives the first tab", Json{{"tabs", {devices, website}}, {"activeId", "tab-77"}},
       std::nullopt, FirstTab{TabKind::devices, "tab-4", "http://devices.localhost/#x=1"}},
      {"nothing saved", nullptr, std::nullopt, std::nullopt},
      {"Memory: the saved tab at Memory's home, not one at a record", session, "app:memory",
       FirstTab{TabKind::memory, "tab-3", "http://memory.localhost/"}},
      {"Chats: the saved Chats tab", session, "app:chat",
       FirstTab{TabKind::memory, "tab-8", "http://memory.localhost/#app=chat"}},
      {"Agents: a new tab past the counter and every id of this window",
       Json{{"tabs", {memory_home, other_window}}, {"closed", {tab("tab-12", "web", "https://a.example/")}}, {"next", 9}},
       "app:agents", FirstTab{TabKind::memory, "tab-13", "http://memory.localhost/#app=agents"}},
      {"Devices: any saved Devices tab", Json{{"tabs", {devices}}}, "app:compute",
       FirstTab{TabKind::devices, "tab-4", "http://devices.localhost/#x=1"}},
      {"Corvana with nothing saved: the first id", nullptr, "app:corvana",
       FirstTab{TabKind::corvana, "tab-1", "http://corvana.localhost/"}},
      {"Canvas: this computer's, a Memory tab at its canvas", session, "app:canvas",
       FirstTab{TabKind::memory, "tab-9", "http://memory.localhost/#app=canvas"}},
      {"Games is not an application's tab", session, "games", std::nullopt},
      {"the hosted workspace is not either", session, "app:workspace", std::nullopt},
      {"a saved tab with a malformed id is passed over", Json{{"tabs", {tab("tab-01", "memory", "http://memory.localhost/")}}},
       "app:memory", FirstTab{TabKind::memory, "tab-2", "http://memory.localhost/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(first_tab_of(c.session, c.launch), c.expected) << c.name;
}

TEST_F(BrowserTest, TheFirstTabOpensShownAndThePageTakesItsView) {
  app->pending_launch_target = "app:memory";
  open_first_tab(handle, environment, "main", Json{{"session", {{"tabs", Json::array()}, {"next", 4}}}});
  ASSERT_TRUE(shell.has_webview("memory-tab-4"));
  EXPECT_EQ(shell.webview("memory-tab-4")->url, "http://memory.localhost/");
  EXPECT_TRUE(visible("memory-tab-4"));
  EXPECT_EQ(app->browser.first_tabs.get().at("main").tab, (Json{{"id", "tab-4"}, {"kind", "memory"}}));

  // The page opens the tab under the same id and the one view is kept.
  ASSERT_EQ(tab_action({{"action", "memory"}, {"tab", "tab-4"}, {"url", "http://memory.localhost/"}}), kOk);
  EXPECT_EQ(shell.webview_labels_of("main"), (std::vector<std::string>{"shell", "memory-tab-4"}));
  EXPECT_EQ(shell.webview("memory-tab-4")->url, "http://memory.localhost/");
  EXPECT_TRUE(visible("memory-tab-4"));

  // Once the page has taken it, a reloaded page is not told of it again.
  ASSERT_TRUE(call("shell", "desktop_window", {{"action", "adopted"}}));
  EXPECT_FALSE(app->browser.first_tabs.get().contains("main"));
}

// The first tab can be used before the window's page listens to it: what it
// asks for then (here, the hosted workspace and a project) reaches the page,
// in order, once the page has taken the tab, instead of being lost.
TEST_F(BrowserTest, WhatTheFirstTabAsksBeforeThePageTakesItWaitsForThePage) {
  app->pending_launch_target = "app:memory";
  open_first_tab(handle, environment, "main", Json{{"session", {{"tabs", Json::array()}, {"next", 4}}}});
  const auto ask = [&](const std::string& query) {
    shell.webview("memory-tab-4")->settings.on_new_window(shell.origin_of("memory") + "/?" + query);
  };
  ask("desktop=workspace");
  ask("desktop=projects");
  EXPECT_TRUE(events_named("open-workspace").empty());
  EXPECT_TRUE(events_named("open-local-project").empty());

  ASSERT_TRUE(call("shell", "desktop_window", {{"action", "adopted"}}));
  std::vector<std::pair<std::string, std::string>> told;
  for (const auto& event : shell.emitted()) {
    if (event.event.starts_with("open-")) told.emplace_back(event.webview, event.event);
  }
  EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"shell", "open-workspace"},
                                                                     {"shell", "open-local-project"}}));

  // Taken, the tab's asks go straight to the page.
  ask("desktop=workspace");
  EXPECT_EQ(events_named("open-workspace").size(), 2u);
}

}  // namespace
}  // namespace elvast::browser
