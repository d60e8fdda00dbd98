// The shell window as the program wires it, on the fake engine: the shell
// page opens, switches, reorders and closes tabs of every kind, answers a
// popup, opens a second window and quits; the next start brings the saved
// windows and their tabs back.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/main_window_events.h"
#include "config/build_context.h"
#include "config/shell_files.h"
#include "core/temp_folder.h"
#include "corvana/api/routes/corvana_services.h"
#include "main/desktop_wiring.h"
#include "memory/store/memory_services.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;

const Json kOk{{"ok", true}};

// One start of the windowed program over a data folder: the shell runs on
// its own thread while the test plays the pages.
class Session {
 public:
  explicit Session(const std::filesystem::path& data) {
    app_->data_folder = data;
    app_->local_workspace = true;
    app_->edition = "beta";
    app_->local_memory = std::make_shared<MemoryServices>();
    app_->corvana_services = std::make_shared<CorvanaServices>();
    auto context = build_context(shell_file_table());
    EXPECT_TRUE(context) << context.error();
    context_ = std::move(*context);
    environment_ = window_environment_for(handle_, *app_);
    register_shell_handlers(handle_, context_, environment_);
    services_ = setup_services_for(environment_);
    services_.start_games_session_check = nullptr;  // this App has no Games library
    loop_ = std::thread([this] {
      code_ = shell_.run([this] { set_up_.set_value(setup_app(handle_, {}, app_, services_)); });
    });
  }
  ~Session() {
    if (loop_.joinable()) quit();
  }

  shell::Result<Json> call(const std::string& caller, const std::string& command, Json arguments) {
    return shell_.invoke(caller, command, std::move(arguments), 10s);
  }
  // Quits as the program's quit thread does, on a thread this session joins:
  // the shell and the App must outlive its last step.
  int quit() {
    std::thread quitting([this] { quit_app(handle_); });
    loop_.join();
    quitting.join();
    return code_;
  }
  shell::FakeShell& shell() { return shell_; }
  // Waits for the start to finish: the shell page appears before the saved
  // windows are back.
  bool set_up() {
    auto done = set_up_.get_future();
    if (done.wait_for(10s) != std::future_status::ready) return false;
    auto outcome = done.get();
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome.has_value();
  }
  void wait_for_webview(const std::string& label) {
    for (int i = 0; i < 500 && !shell_.has_webview(label); ++i) std::this_thread::sleep_for(10ms);
  }
  // The popup is made on a thread of its own while the shell page goes on.
  bool wait_for_window(const std::string& label) {
    for (int i = 0; i < 500 && !shell_.has_window(label); ++i) std::this_thread::sleep_for(10ms);
    return shell_.has_window(label);
  }

 private:
  shell::FakeShell shell_;
  AppHandle handle_{shell_, AppIdentity{"com.quorvel.elvast.beta", "0.1.0", "Elvast"}};
  std::shared_ptr<App> app_ = std::make_shared<App>();
  AppContext context_;
  WindowEnvironment environment_;
  SetupServices services_;
  std::promise<std::expected<void, std::string>> set_up_;
  std::thread loop_;
  int code_ = -1;
};

Json session_of(std::initializer_list<std::pair<const char*, const char*>> tabs, const char* active) {
  Json list = Json::array();
  for (const auto& [id, title] : tabs) list.push_back({{"id", id}, {"title", title}});
  return Json{{"session", {{"activeId", active}, {"tabs", list}}}};
}

TEST(ShellSessionTest, TabsPopupsAndWindowsComeBackAfterAQuit) {
  TempFolder folder;
  const auto data = folder.path() / "data";
  {
    Session first(data);
    ASSERT_TRUE(first.set_up());
    auto& shell = first.shell();
    ASSERT_TRUE(first.wait_for_window("popup-main"));  // made ahead of the first popup

    ASSERT_EQ(first.call("shell", "browser_tab", {{"action", "site"}, {"tab", "tab-1"}, {"url", "https://site.example/"}}), kOk);
    ASSERT_EQ(first.call("shell", "browser_tab", {{"action", "memory"}, {"tab", "tab-2"}}), kOk);
    ASSERT_EQ(first.call("shell", "browser_tab", {{"action", "corvana"}, {"tab", "tab-3"}}), kOk);
    EXPECT_TRUE(shell.webview("corvana-tab-3")->visible);
    ASSERT_EQ(first.call("shell", "browser_tab", {{"action", "memory"}, {"tab", "tab-2"}}), kOk);
    EXPECT_TRUE(shell.webview("memory-tab-2")->visible);
    EXPECT_FALSE(shell.webview("corvana-tab-3")->visible);
    ASSERT_EQ(first.call("shell", "browser_tab", {{"action", "close"}, {"tab", "tab-1"}}), kOk);
    EXPECT_FALSE(shell.has_webview("site-tab-1"));
    // The page keeps the order of its strip; a reorder is a save.
    ASSERT_EQ(first.call("shell", "browser_state",
                         {{"action", "save"}, {"value", session_of({{"tab-3", "Corvana"}, {"tab-2", "Memory"}}, "tab-2")}}),
              kOk);

    const Json request{{"action", "open"}, {"nonce", "n1"}, {"kind", "launcher"}, {"html", "<p>apps</p>"}, {"id", "sb-launcher"},
                       {"anchor", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}},
                       {"viewport", {{"width", 900}, {"height", 700}}}};
    ASSERT_EQ(first.call("shell", "chrome_popup", {{"request", request}}), kOk);
    ASSERT_EQ(first.call("popup-main", "popup_event",
                         {{"event", {{"type", "size"}, {"nonce", "n1"}, {"left", 5}, {"top", 6}, {"width", 300}, {"height", 200}}}}),
              kOk);
    EXPECT_TRUE(shell.window("popup-main")->visible);
    ASSERT_EQ(first.call("popup-main", "popup_event", {{"event", {{"type", "key"}, {"nonce", "n1"}, {"key", "Escape"}}}}), kOk);

    ASSERT_EQ(first.call("shell", "desktop_window", {{"action", "open"}}), (Json{{"ok", true}, {"window", "win-2"}}));
    first.wait_for_webview("shell-win-2");
    ASSERT_EQ(first.call("shell-win-2", "browser_tab", {{"action", "memory"}, {"tab", "tab-9"}}), kOk);
    const Json notes{{"id", "tab-9"}, {"title", "Notes"}, {"kind", "memory"}, {"location", "http://memory.localhost/"}};
    const Json second_window{{"session", {{"activeId", "tab-9"}, {"tabs", Json::array({notes})}}}};
    ASSERT_EQ(first.call("shell-win-2", "browser_state", {{"action", "save"}, {"value", second_window}}), kOk);
    EXPECT_EQ(first.quit(), 0);
  }
  Session second(data);
  ASSERT_TRUE(second.set_up());
  EXPECT_TRUE(second.shell().has_window("main"));
  EXPECT_TRUE(second.shell().has_window("win-2"));
  auto main_state = second.call("shell", "browser_state", {{"action", "load"}});
  ASSERT_TRUE(main_state);
  EXPECT_EQ((*main_state)["session"], session_of({{"tab-3", "Corvana"}, {"tab-2", "Memory"}}, "tab-2")["session"]);
  EXPECT_EQ(second.call("shell", "desktop_window", {{"action", "list"}}),
            (Json{{"ok", true},
                  {"windows", {{{"label", "main"}, {"title", "Memory"}}, {{"label", "win-2"}, {"title", "Notes"}}}}}));
  // The reopened window's active tab is opened beside its shell page, before
  // the page asks; the page then takes that view for its tab.
  EXPECT_EQ(second.shell().window_of_webview("memory-tab-9"), "win-2");
  ASSERT_EQ(second.call("shell-win-2", "browser_tab", {{"action", "memory"}, {"tab", "tab-9"}}), kOk);
  EXPECT_EQ(second.shell().window_of_webview("memory-tab-9"), "win-2");
  EXPECT_EQ(second.call("shell", "desktop_window", {{"action", "open"}}), (Json{{"ok", true}, {"window", "win-3"}}));
  // The window is made on a thread of its own, its popup page last; the
  // session ends only after that.
  second.wait_for_webview("popup-win-3");
  EXPECT_TRUE(second.shell().has_window("win-3"));
}

}  // namespace
}  // namespace elvast
