// The command layer on the real browser: the embedded shell page under its
// security policy calls commands through the permission tables and the
// dispatcher, opens tabs and a popup, and the scheme handlers answer the tabs.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "commands/scheme_handlers.h"
#include "commands/tab_webviews.h"
#include "browser/browser_commands.h"
#include "browser/browser_windows.h"
#include "browser/tab_layout.h"
#include "memory/store/memory_services.h"
#include "config/app_config.h"
#include "config/shell_files.h"
#include "core/temp_folder.h"
#include "platform/chromium/chromium_shell.h"

namespace elvast {
namespace {

using namespace std::chrono_literals;
// The upper limit for one script or one polling loop; a wait ends as soon as its answer is there.
constexpr auto kPatience = 30s;

// A page on 127.0.0.1 that a website tab may open: every request gets it.
class LocalPage {
 public:
  // The address leaves the port at 0, so the system picks a free one and `getsockname` reads it
  // back. The socket is listening before the thread starts, so a page may connect as soon as the
  // constructor returns.
  LocalPage() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    server_ = std::thread([this] {
      for (;;) {
        int connection = accept(listener_, nullptr, nullptr);
        // Fails once the destructor has shut the listener down, which is how the thread ends.
        if (connection < 0) return;
        char request[4096];
        (void)!recv(connection, request, sizeof(request), 0);
        const std::string body = "<!doctype html><title>Local page</title><p>Served by the test.</p>";
        // The length and `Connection: close` tell the browser that the answer is complete and the
        // connection will not be reused. `MSG_NOSIGNAL` below keeps a browser that has already
        // hung up from ending the test with SIGPIPE.
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)!send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(connection);
      }
    });
  }
  ~LocalPage() {
    // Wakes the blocked `accept`; on Linux closing the descriptor alone would not, and `join`
    // could wait forever.
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    server_.join();
  }
  // Ends with the slash that a browser gives a bare host, so it can be compared directly with the
  // address `locate` answers.
  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread server_;
};

// Runs the shell on an installed Chromium with the real shell files, scheme handlers and
// permission tables. The shell loop has its own thread, while the test thread drives pages by
// evaluating scripts in them and polling for results.
class ChromiumRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from here with `shell_` still empty, which `TearDown` checks for.
    if (!chromium::find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
    chromium::ChromiumOptions options;
    // The browser profile lives in the temporary folder, so runs share no cookies or cache.
    options.user_data_folder = folder_.path() / "browser";
    options.headless = true;
    auto started = chromium::ChromiumShell::start(options);
    ASSERT_TRUE(started) << started.error();
    shell_ = std::move(*started);

    environment_.shell = shell_.get();
    environment_.browser_mode = true;
    environment_.window_counter = &counter_;
    handle_ = std::make_unique<AppHandle>(*shell_, AppIdentity{"test.elvast.beta", "0.1.0", "Elvast"});
    auto app = std::make_shared<App>();
    app->data_folder = folder_.path() / "data";
    app->local_workspace = true;
    app->local_memory = std::make_shared<MemoryServices>();
    handle_->register_app(app);
    environment_.tab_area = [this](const std::string& window) { return browser::tab_area(*handle_, window); };
    environment_.lay_out_window = [this](const std::string& window) { browser::layout_window(*handle_, window); };
    register_shell_files(*shell_, shell_file_table(), app_config().security_policy);
    // The services are empty, which is why the first test expects the Memory handler to answer
    // that Memory is not available.
    register_scheme_handlers(*shell_, [] { return LocalServices{}; }, {});
    CommandBodies bodies;
    browser::plug_browser_commands(bodies, *handle_, environment_);
    install_command_handler(*shell_, build_command_permissions(),
                            CommandDispatcher(*shell_, std::move(bodies), detached_task_runner()));
    // Started last, when files, schemes and commands are registered. It needs its own thread
    // because the test thread blocks while it waits for pages.
    loop_ = std::thread([this] { shell_->run({}); });
  }

  void TearDown() override {
    if (!shell_) return;
    // `exit` makes `run` return, and the join comes before the reset so that the shell is not
    // destroyed while its loop still uses it.
    shell_->exit(0);
    loop_.join();
    shell_.reset();
  }

  shell::Result<std::string> evaluate(const std::string& label, const std::string& script) {
    // Shared because the callback may be copied, which a promise cannot be, and it keeps the
    // promise alive until the callback is done. The `get` below blocks, so the callback has to
    // come, with a result or an error.
    auto answer = std::make_shared<std::promise<shell::Result<std::string>>>();
    shell_->evaluate(label, script, [answer](shell::Result<std::string> r) { answer->set_value(std::move(r)); },
                     kPatience);
    return answer->get_future().get();
  }

  // Calls a command from a page as its own script would, and waits for the
  // settled promise: {"ok": answer} or {"error": sentence}.
  Json invoke(const std::string& label, const std::string& command, const Json& arguments) {
    // A new slot for each call, such as `window.__answer_1` for the first, so an earlier answer is
    // never taken for this one.
    const std::string slot = "window.__answer_" + std::to_string(++calls_);
    // The closing `0` is the script's value, so evaluation ends at once instead of yielding the
    // promise. Dumping the command as JSON quotes and escapes it for the script.
    EXPECT_EQ(evaluate(label, "window.__elvast.invoke(" + Json(command).dump() + ", " + arguments.dump() + ").then(a => " +
                                  slot + " = {ok: a}, e => " + slot + " = {error: String(e)}); 0"),
              "0");
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
      auto answer = evaluate(label, "JSON.stringify(" + slot + " ?? null)");
      // Parsed twice because `JSON.stringify` gives a string and `evaluate` answers that string as
      // JSON text again: `{"ok":1}` arrives as `"{\"ok\":1}"`. For the same reason an unsettled
      // slot reads as a quoted `null`.
      if (answer && *answer != "\"null\"" && *answer != "null") return Json::parse(Json::parse(*answer).get<std::string>());
      std::this_thread::sleep_for(50ms);
    }
    // A plain string never equals an expected object, so a timeout shows up as a readable
    // mismatch.
    return Json("no answer");
  }

  // Polls a script until it answers `expected` (JSON text) or time runs out.
  std::string wait_for(const std::string& label, const std::string& script, const std::string& expected) {
    std::string last;
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
      auto answer = evaluate(label, script);
      // An error is kept like an answer and polling goes on, since the view may not be ready yet.
      // The last one is returned, so a failed check shows what the page said.
      last = answer ? *answer : answer.error();
      if (last == expected) break;
      std::this_thread::sleep_for(50ms);
    }
    return last;
  }

  TempFolder folder_;
  std::unique_ptr<chromium::ChromiumShell> shell_;
  std::unique_ptr<AppHandle> handle_;
  std::thread loop_;
  // Atomic because windows may be numbered from command threads as well as from the test.
  std::atomic<std::uint64_t> counter_{2};
  int calls_ = 0;
  WindowEnvironment environment_;
};

// Checks the permission tables from the page's side, then the scheme handler's rule that the same
// Memory address is answered according to which view asks.
TEST_F(ChromiumRoundTripTest, ShellPageCallsCommandsAndTabsGetTheirSchemeAnswers) {
  ASSERT_TRUE(create_main_window(environment_, "main", std::nullopt));
  // The page's scripts are loaded: the chrome waits for browser mode.
  EXPECT_EQ(wait_for("shell", "typeof window.ElvastBrowser?.start", "\"function\""), "\"function\"");
  // `popup_event` belongs to the popup page, so the call from the shell page has to be rejected;
  // the rejection is stored for the next check to poll.
  EXPECT_EQ(evaluate("shell", "window.__elvast.invoke('popup_event', {event: null}).catch(e => window.__refusal = e);"
                              " 0"),
            "0");
  EXPECT_EQ(wait_for("shell", "window.__refusal ?? null", "\"Command popup_event not allowed by ACL\""),
            "\"Command popup_event not allowed by ACL\"");

  // A Memory tab is answered by the handler: no store in this window yet.
  ASSERT_TRUE(open_tab_webview(environment_, "main", "memory-tab-1", "http://memory.localhost/elvast/api/memory"));
  // `document.body &&` covers the time before the page has a body. The expected text is escaped
  // twice over: the body is JSON, and `evaluate` wraps it as a JSON string.
  EXPECT_EQ(wait_for("memory-tab-1", "document.body && document.body.innerText",
                     R"("{\"error\":\"Memory on this computer is not available in this window.\"}")"),
            R"("{\"error\":\"Memory on this computer is not available in this window.\"}")");
  // Asked only after the page's text has arrived, so the missing bridge is not merely a page that
  // has yet to load.
  EXPECT_EQ(evaluate("memory-tab-1", "typeof window.__elvast"), "\"undefined\"");
  // Any other view asking the same address is refused.
  ASSERT_TRUE(open_tab_webview(environment_, "main", "elvast-tab-2", "http://memory.localhost/elvast/api/memory"));
  EXPECT_EQ(wait_for("elvast-tab-2", "document.body && document.body.innerText",
                     R"("{\"error\":\"Only Memory on this computer may ask this.\"}")"),
            R"("{\"error\":\"Only Memory on this computer may ask this.\"}")");
}

TEST_F(ChromiumRoundTripTest, ShellOpensTabsOfEachKindAndAPopup) {
  ASSERT_TRUE(create_main_window(environment_, "main", std::nullopt));
  EXPECT_EQ(wait_for("shell", "typeof window.ElvastBrowser?.start", "\"function\""), "\"function\"");
  LocalPage page;
  // The outer `ok` is added by `invoke` for a settled promise; the inner one is the command's own
  // answer.
  const Json ok{{"ok", {{"ok", true}}}};
  EXPECT_EQ(invoke("shell", "browser_tab", {{"action", "site"}, {"tab", "tab-1"}, {"url", page.address()}}), ok);
  EXPECT_EQ(wait_for("site-tab-1", "document.title", "\"Local page\""), "\"Local page\"");
  EXPECT_EQ(evaluate("site-tab-1", "typeof window.__elvast"), "\"undefined\"");
  EXPECT_EQ(invoke("shell", "browser_tab", {{"action", "memory"}, {"tab", "tab-2"}}), ok);
  EXPECT_EQ(wait_for("memory-tab-2", "location.href", "\"http://memory.localhost/\""), "\"http://memory.localhost/\"");
  // Names the open tab again without a `url`; the `locate` that follows shows that it kept its
  // address.
  EXPECT_EQ(invoke("shell", "browser_tab", {{"action", "site"}, {"tab", "tab-1"}}), ok);
  EXPECT_EQ(invoke("shell", "browser_tab", {{"action", "locate"}, {"tab", "tab-1"}}),
            (Json{{"ok", {{"ok", true}, {"url", page.address()}}}}));
  EXPECT_EQ(invoke("shell", "browser_tab", {{"action", "closeMemory"}, {"tab", "tab-2"}}), ok);
  EXPECT_FALSE(shell_->has_webview("memory-tab-2"));

  // The popup page shows the request, places itself and is shown.
  const Json request{{"action", "open"}, {"nonce", "c0ffee"}, {"kind", "menu"},
                     {"html", "<button data-act='rename'>Rename</button>"}, {"id", "tab-menu"},
                     {"anchor", {{"x", 40}, {"y", 30}, {"width", 80}, {"height", 24}}},
                     {"viewport", {{"width", 1280}, {"height", 800}}}};
  EXPECT_EQ(invoke("shell", "chrome_popup", {{"request", request}}), ok);
  // The command can answer before the popup page has placed itself, so visibility is polled. An
  // unreadable state counts as not yet visible.
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < deadline && !shell_->is_visible("popup-main").value_or(false);) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(shell_->is_visible("popup-main").value_or(false));
  // The request's `id` has become the id of the element that holds its `html`.
  EXPECT_EQ(evaluate("popup-main", "document.querySelector('#tab-menu button').textContent"), "\"Rename\"");
  EXPECT_EQ(invoke("popup-main", "popup_event", {{"event", {{"type", "act"}, {"nonce", "c0ffee"}, {"act", "rename"}}}}), ok);
  // An event with a nonce other than the open popup's is answered as stale, not rejected, so it
  // still arrives under the outer `ok`.
  EXPECT_EQ(invoke("popup-main", "popup_event", {{"event", {{"type", "act"}, {"nonce", "stale"}}}}),
            (Json{{"ok", {{"ok", false}, {"stale", true}}}}));
  EXPECT_EQ(invoke("shell", "chrome_popup", {{"request", {{"action", "close"}, {"nonce", "c0ffee"}}}}), ok);
  // The fallback is true here, so a state that cannot be read fails the check instead of passing
  // for hidden.
  EXPECT_FALSE(shell_->is_visible("popup-main").value_or(true));
}

}  // namespace
}  // namespace elvast
