#include "platform/chromium/chromium_shell.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/ascii_case.h"
#include "platform/loopback_site.h"
#include "platform/test_folder.h"
#include "shell/shell_contract.h"
#include "shell/scheme_body.h"

namespace elvast::chromium {
namespace {

using namespace std::chrono_literals;
using shell::Result;

constexpr auto kPatience = 30s;
// How long a page's own work may take before it counts as stuck: long, since
// a busy computer may take many seconds to carry a large body.
constexpr auto kStuck = 180s;

shell::WebViewSettings page_at(std::string url, bool commands = false) {
  shell::WebViewSettings settings;
  settings.url = std::move(url);
  settings.bounds = {{0, 0}, {800, 600}};
  settings.commands = commands;
  return settings;
}

HttpResponse html(std::string body) { return no_store_response(200, "text/html; charset=utf-8", std::move(body)); }

// Live processes (not zombies) of a process group.
int live_processes_in_group(int group) {
  int live = 0;
  DIR* proc = ::opendir("/proc");
  while (auto* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto after_name = line.rfind(')');
    if (after_name == std::string::npos) continue;
    std::istringstream fields(line.substr(after_name + 2));
    std::string state;
    int parent = 0, process_group = 0;
    fields >> state >> parent >> process_group;
    if (process_group == group && state != "Z" && state != "X") ++live;
  }
  ::closedir(proc);
  return live;
}

// One headless browser for the whole suite, its loop on a thread of its own.
// The scheme handlers record who asked and answer as the program's would.
class ChromiumShellTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_chromium()) return;
    folder_ = new TestFolder();
    ChromiumOptions options;
    options.user_data_folder = folder_->path() / "browser";
    options.headless = true;
    auto started = ChromiumShell::start(options);
    ASSERT_TRUE(started) << started.error();
    shell_ = started->release();
    shell_->register_scheme("memory", [](const std::string& label, shell::SchemeRequest request,
                                         shell::SchemeResponder respond) {
      // Answered from a thread of its own, as the program's handlers do.
      std::thread([=] {
        if (took_result(request, respond)) return;
        if (!label.starts_with("memory-tab-")) return respond(json_error_response(403, "Only Memory on this computer may ask this."));
        if (request.url.ends_with("/size")) {
          bool pattern = true;
          for (std::size_t i = 0; i < request.body.size() && pattern; ++i) {
            pattern = static_cast<unsigned char>(request.body[i]) == i % 251;
          }
          return respond(json_response(200, {{"bytes", request.body.size()}, {"pattern", pattern}}));
        }
        if (request.url.ends_with("/echo")) return respond(no_store_response(200, "application/octet-stream", request.body));
        if (request.url.ends_with("/early")) {
          // What the page finds while its first document is still being parsed.
          return respond(html("<script>window.__seen = [typeof window.__elvast?.invoke, window.__init ?? null];</script>"));
        }
        if (request.url.ends_with("/who")) {
          return respond(json_response(200, {{"label", label}, {"site", request.header("Sec-Fetch-Site")}}));
        }
        // The page says how it was asked for, as the program's guard reads it.
        const std::string site(request.header("Sec-Fetch-Site"));
        respond(html("<title>Memory</title><p>memory page</p><p id=site>" + site + "</p>"));
      }).detach();
    });
    shell_->register_scheme(std::string(shell::kAppScheme), [](const std::string&, shell::SchemeRequest request,
                                                               shell::SchemeResponder respond) {
      if (took_result(request, respond)) return;
      respond(html("<title>Shell</title><body style='background:#2b6cb0;color:white'><h1>Elvast shell</h1></body>"));
    });
    shell_->set_command_handler(
        [](const shell::CommandCall& call) -> shell::Status {
          bool shell_page = call.webview_label == "shell" || call.webview_label.starts_with("shell-");
          if (shell_page && call.name != "popup_event") return {};
          return std::unexpected(shell::command_refused_message(call.name));
        },
        [](shell::CommandCall call, shell::CommandResponder respond) {
          if (call.name != "echo") return false;
          respond(Json{{"args", call.arguments}, {"window", call.window_label}});
          return true;
        });
    loop_ = new std::thread([] { shell_->run({}); });
    ASSERT_TRUE(shell_->create_window("main", {}));
  }

  static void TearDownTestSuite() {
    if (shell_ == nullptr) return;
    shell_->exit(0);
    loop_->join();
    delete loop_;
    delete shell_;
    delete folder_;
    shell_ = nullptr;
  }

  void SetUp() override {
    if (shell_ == nullptr) GTEST_SKIP() << "Chromium is not installed.";
  }

  static Result<std::string> evaluate(const std::string& label, const std::string& script) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    shell_->evaluate(label, script, [answer](Result<std::string> result) { answer->set_value(std::move(result)); },
                     kPatience);
    return answer->get_future().get();
  }

  // Takes what a page sent back to /result?<id> (see run_in_page), on either
  // scheme; false for any other request.
  static bool took_result(const shell::SchemeRequest& request, const shell::SchemeResponder& respond) {
    const auto at = request.url.find("/result?");
    if (at == std::string::npos) return false;
    {
      std::lock_guard lock(results_mutex_);
      results_[request.url.substr(at + 8)] = request.body;
    }
    result_arrived_.notify_all();
    respond(no_store_response(204, "text/plain", ""));
    return true;
  }

  // Runs an async expression in the page and waits for its JSON result,
  // which the page sends back as soon as it settles (a page of the web to
  // Memory's scheme, a shell page to its own): asking the page again and
  // again would only add to the traffic a large body already slows.
  static Json run_in_page(const std::string& label, const std::string& expression) {
    static int asked = 0;
    const std::string id = std::to_string(++asked);
    auto started = evaluate(label, "(async () => (" + expression +
                                       "))().then(v => JSON.stringify({ok: v}), e => JSON.stringify({error: String(e)}))"
                                       ".then(text => fetch((location.protocol === 'http:' ? 'http://memory.localhost' : '') + "
                                       "'/result?" + id + "', {method: 'POST', mode: 'no-cors', body: text})); true");
    if (!started) return {{"evaluate", started.error()}};
    std::unique_lock lock(results_mutex_);
    if (!result_arrived_.wait_for(lock, kStuck, [&] { return results_.contains(id); })) return {{"timeout", true}};
    return Json::parse(results_[id]);
  }

  static void open_and_wait(const std::string& label, std::string url, bool commands = false,
                            std::optional<std::filesystem::path> data_folder = {}) {
    if (shell_->has_webview(label)) return;
    auto settings = page_at(url, commands);
    settings.data_directory = std::move(data_folder);
    ASSERT_TRUE(shell_->create_webview("main", label, settings));
    wait_for_page(label, url);
  }

  // A new view's page loads after the view is made.
  static void wait_for_page(const std::string& label, const std::string& url) {
    for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
      auto ready = evaluate(label, "document.readyState === 'complete' && location.href");
      if (ready && *ready == Json(url).dump()) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << label << " did not load " << url;
  }

  static inline TestFolder* folder_ = nullptr;
  static inline ChromiumShell* shell_ = nullptr;
  static inline std::thread* loop_ = nullptr;
  static inline std::mutex results_mutex_;
  static inline std::condition_variable result_arrived_;
  static inline std::map<std::string, std::string> results_;
};

// Each ctest entry runs in a process of its own, so the browser is shared
// only within a test: the tests below are few and each covers a whole area.
TEST_F(ChromiumShellTest, SchemeRequestsCarryTheAskingLabelAndTheirWholeBody) {
  open_and_wait("memory-tab-1", "http://memory.localhost/index.html");
  open_and_wait("site-tab-2", "http://memory.localhost/index.html");

  EXPECT_EQ(run_in_page("memory-tab-1", "fetch('/who').then(r => r.json())"),
            Json({{"ok", {{"label", "memory-tab-1"}, {"site", "same-origin"}}}}));
  EXPECT_EQ(run_in_page("site-tab-2", "fetch('/who').then(async r => [r.status, await r.json()])"),
            Json({{"ok", {403, {{"error", "Only Memory on this computer may ask this."}}}}}));
  EXPECT_EQ(shell_->webview_url("memory-tab-1"), "http://memory.localhost/index.html");
  // The program opened the page, so no page asked for it; a page that moves
  // itself along asks from its own origin.
  EXPECT_EQ(evaluate("memory-tab-1", "document.getElementById('site').textContent").value_or(""), Json("none").dump());
  ASSERT_TRUE(evaluate("memory-tab-1", "location.href = '/index.html?again'; true"));
  std::string moved;
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       moved.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    auto site = evaluate("memory-tab-1", "location.search === '?again' && document.readyState === 'complete' && "
                                         "document.getElementById('site').textContent");
    if (site && *site != "false") moved = *site;
  }
  EXPECT_EQ(moved, Json("same-origin").dump());

  // An 8 MiB body arrives whole, byte for byte.
  auto answer = run_in_page("memory-tab-1",
                            "(() => { const body = new Uint8Array(8 << 20);"
                            " const cycle = Uint8Array.from({length: 251}, (_, i) => i);"
                            " for (let at = 0; at < body.length; at += 251) body.set(cycle.subarray(0, body.length - at), at);"
                            " return fetch('/size', {method: 'POST', body}).then(r => r.json()); })()");
  EXPECT_EQ(answer, Json({{"ok", {{"bytes", 8 << 20}, {"pattern", true}}}}));

  // Bodies that are no text (an encoded UTF-16 surrogate, as in many images)
  // arrive byte for byte, as picked files too.
  const std::string echo = R"js(async (kind, size) => {
      const bytes = new Uint8Array(size);
      const head = [0x7B, 0x22, 0xED, 0xA0, 0x80, 0x22, 0x7D, 0xED, 0xBF, 0xBF];
      for (let at = 0; at < size; ++at) bytes[at] = at < head.length ? head[at] : (at * 7) % 256;
      const body = kind === "file" ? new File([bytes], "picture.png") : bytes;
      const answer = await fetch("/echo", { method: "POST", body });
      const back = new Uint8Array(await answer.arrayBuffer());
      return [answer.status, answer.status === 200 ? back.length === size && back.every((b, at) => b === bytes[at]) : back.length];
    })js";
  for (const auto& [kind, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"bytes", 10}, {"file", 266u << 10}, {"file", 1u << 20}}) {
    EXPECT_EQ(run_in_page("memory-tab-1", "(" + echo + ")(" + Json(kind).dump() + ", " + std::to_string(size) + ")"),
              Json({{"ok", {200, true}}})) << kind << " of " << size << " bytes";
  }
}

// Pages of the program's schemes open at their address at once; still, each
// finds the bridge and its own scripts in place from its first document on,
// and that document is the program's answer, whichever of several views
// being opened together the browser starts first.
TEST_F(ChromiumShellTest, PagesOpenedAtTheirAddressHaveTheirScriptsFromTheFirstDocument) {
  const std::vector<std::string> labels = {"memory-tab-early-1", "memory-tab-early-2", "memory-tab-early-3"};
  std::vector<std::thread> openers;
  std::vector<shell::Status> opened(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    openers.emplace_back([&, i] {
      auto settings = page_at("http://memory.localhost/early", true);
      settings.init_scripts.push_back({.source = "window.__init = 'ran'", .main_frame_only = true});
      opened[i] = shell_->create_webview("main", labels[i], settings);
    });
  }
  for (auto& opener : openers) opener.join();
  for (std::size_t i = 0; i < labels.size(); ++i) {
    ASSERT_TRUE(opened[i]) << opened[i].error();
    wait_for_page(labels[i], "http://memory.localhost/early");
    EXPECT_EQ(evaluate(labels[i], "window.__seen"), R"(["function","ran"])") << labels[i];
  }
}

// A view with a data folder of its own (a website tab) shares neither cookies
// nor storage with the program's views, but does with views of that folder.
TEST_F(ChromiumShellTest, ViewsOfAnotherDataFolderKeepTheirStorageApart) {
  const std::string page = "http://memory.localhost/index.html";
  open_and_wait("memory-tab-5", page);
  open_and_wait("memory-tab-6", page, false, folder_->path() / "sites");
  open_and_wait("memory-tab-7", page, false, folder_->path() / "sites");
  const std::string write = "(localStorage.setItem('who', '{}'), document.cookie = 'who={}; max-age=600', true)";
  const std::string read = "[localStorage.getItem('who'), document.cookie]";
  EXPECT_EQ(run_in_page("memory-tab-5", fmt::format(fmt::runtime(write), "program", "program")), Json({{"ok", true}}));
  EXPECT_EQ(run_in_page("memory-tab-6", read), Json({{"ok", {nullptr, ""}}}));
  EXPECT_EQ(run_in_page("memory-tab-6", fmt::format(fmt::runtime(write), "site", "site")), Json({{"ok", true}}));
  EXPECT_EQ(run_in_page("memory-tab-7", read), Json({{"ok", {"site", "who=site"}}}));
  EXPECT_EQ(run_in_page("memory-tab-5", read), Json({{"ok", {"program", "who=program"}}}));
}

TEST_F(ChromiumShellTest, ShellPagesCallCommandsThroughThePermissionCheckAndHearEvents) {
  open_and_wait("shell", shell::app_page_url("index.html"), true);
  open_and_wait("memory-tab-1", "http://memory.localhost/index.html");

  EXPECT_EQ(run_in_page("shell", "window.__elvast.invoke('echo', {a: [1, 'b']})"),
            Json({{"ok", {{"args", {{"a", {1, "b"}}}}, {"window", "main"}}}}));
  EXPECT_EQ(run_in_page("shell", "window.__elvast.invoke('popup_event', {event: null})"),
            Json({{"error", "Command popup_event not allowed by ACL"}}));
  EXPECT_EQ(run_in_page("shell", "window.__elvast.invoke('no_such_command')"),
            Json({{"error", "Command no_such_command not found"}}));
  // A tab page has no way to call at all.
  EXPECT_EQ(run_in_page("memory-tab-1", "[typeof window.__elvast, typeof window.__elvastInvoke]"),
            Json({{"ok", {"undefined", "undefined"}}}));

  // The same function in a page from elsewhere is refused whatever the view's label.
  open_and_wait("shell-remote", "http://memory.localhost/elsewhere", true);
  EXPECT_EQ(run_in_page("shell-remote", "window.__elvast.invoke('echo')"),
            Json({{"error", "Command echo not allowed by ACL"}}));

  // Events reach the pages that listen.
  EXPECT_EQ(run_in_page("shell", "window.__elvast.listen('status', e => window.__status = e.payload).then(() => true)"),
            Json({{"ok", true}}));
  ASSERT_TRUE(shell_->emit("shell", "status", {{"phase", "idle"}}));
  shell_->emit_to_all("other", 1);
  EXPECT_EQ(run_in_page("shell", "new Promise(r => setTimeout(() => r(window.__status), 200))"),
            Json({{"ok", {{"phase", "idle"}}}}));
}

TEST_F(ChromiumShellTest, EvaluateAnswersJsonTextAndScreenshotsShowThePage) {
  open_and_wait("shell", shell::app_page_url("index.html"), true);
  EXPECT_EQ(evaluate("shell", "({a: [1, 'b'], c: null})"), R"({"a":[1,"b"],"c":null})");
  EXPECT_EQ(evaluate("shell", "undefined"), "null");
  EXPECT_EQ(evaluate("shell", "Promise.resolve(1)"), R"({})");
  auto thrown = evaluate("shell", "throw new Error('boom')");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
  EXPECT_FALSE(evaluate("no-such-view", "1"));

  auto png = shell_->capture_screenshot("shell");
  ASSERT_TRUE(png) << png.error();
  EXPECT_TRUE(png->starts_with("\x89PNG"));
  // The page area comes to be the view's bounds, whatever the browser window
  // adds around it; a resize reaches the page when the browser gets to it.
  auto area = evaluate("shell", "[innerWidth, innerHeight]");
  for (auto deadline = std::chrono::steady_clock::now() + kPatience;
       area != "[800,600]" && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    area = evaluate("shell", "[innerWidth, innerHeight]");
  }
  EXPECT_EQ(area, "[800,600]");
  if (const char* keep = std::getenv("ELVAST_KEEP_SCREENSHOT")) std::ofstream(keep, std::ios::binary) << *png;
}

TEST_F(ChromiumShellTest, PagesStayWhereTheGuardKeepsThemAndOpenNoWindows) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> asked, opened, titles, loads, keys;
  };
  auto seen = std::make_shared<Seen>();
  auto record = [seen](std::vector<std::string> Seen::*list, std::string value) {
    std::lock_guard lock(seen->mutex);
    ((*seen).*list).push_back(std::move(value));
  };
  auto settings = page_at("http://memory.localhost/index.html");
  settings.on_navigation = [=](const std::string& url) {
    record(&Seen::asked, url);
    return url.starts_with("http://memory.localhost/");
  };
  settings.on_new_window = [=](const std::string& url) { record(&Seen::opened, url); };
  settings.on_title_changed = [=](const std::string& title) { record(&Seen::titles, title); };
  settings.on_page_load = [=](const shell::PageLoad& load) {
    record(&Seen::loads, (load.phase == shell::PageLoad::Phase::started ? "started " : "finished ") + load.url);
  };
  settings.reserved_keys = {{.chord = {.key_code = 116, .ctrl = false, .alt = false}},
                            {.chord = {.key_code = 78, .ctrl = true, .alt = false}, .needs_shift = true}};
  settings.on_key = [=](const shell::KeyPress& press) {
    record(&Seen::keys, fmt::format("{}{}{} {}", press.chord.ctrl ? "ctrl+" : "", press.shift ? "shift+" : "", press.chord.key_code,
                                    press.handled));
  };
  ASSERT_TRUE(shell_->create_webview("main", "memory-tab-9", settings));
  wait_for_page("memory-tab-9", "http://memory.localhost/index.html");

  EXPECT_EQ(run_in_page("memory-tab-9",
                        "new Promise(r => setTimeout(r, 300)).then(() => {"
                        " location.href = 'https://example.invalid/';"
                        " window.open('http://memory.localhost/popup');"
                        " return new Promise(r => setTimeout(() => r(location.href), 500)); })"),
            Json({{"ok", "http://memory.localhost/index.html"}}));
  auto views = shell_->webview_labels();
  EXPECT_EQ(std::ranges::count(views, "memory-tab-9"), 1);

  // A reserved key is the program's alone; others reach the page too.
  ASSERT_TRUE(run_in_page("memory-tab-9", "(addEventListener('keydown', e => (window.__keys = window.__keys || []).push(e.keyCode)), true)")
                  .contains("ok"));
  ASSERT_TRUE(shell_->type_key("memory-tab-9", {.key_code = 116, .ctrl = false, .alt = false}));
  ASSERT_TRUE(shell_->type_key("memory-tab-9", {.key_code = 66, .ctrl = true, .alt = false}));
  // A key reserved only with Shift reaches the page without it.
  ASSERT_TRUE(shell_->type_key("memory-tab-9", {.key_code = 78, .ctrl = true, .alt = false}));
  ASSERT_TRUE(shell_->type_key("memory-tab-9", {.key_code = 78, .ctrl = true, .alt = false}, true));
  EXPECT_EQ(run_in_page("memory-tab-9", "new Promise(r => setTimeout(() => r(window.__keys), 300))"), Json({{"ok", {66, 78}}}));

  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->asked, (std::vector<std::string>{"http://memory.localhost/index.html", "https://example.invalid/"}));
  EXPECT_EQ(seen->opened, std::vector<std::string>{"http://memory.localhost/popup"});
  EXPECT_EQ(seen->titles, std::vector<std::string>{"Memory"}) << run_in_page("memory-tab-9", "document.title");
  EXPECT_EQ(seen->keys, (std::vector<std::string>{"116 true", "ctrl+66 false", "ctrl+78 false", "ctrl+shift+78 true"}));
  EXPECT_EQ(seen->loads, (std::vector<std::string>{"started http://memory.localhost/index.html",
                                                   "finished http://memory.localhost/index.html"}));
}

TEST_F(ChromiumShellTest, InterceptedRequestsAreAnsweredByTheProgramOrGoToTheNetwork) {
  open_and_wait("site-tab-7", "about:blank");
  auto installed = std::make_shared<std::promise<shell::Status>>();
  shell_->intercept_requests(
      "site-tab-7", {"http://site.test/*"},
      [](const shell::SchemeRequest& request) -> std::optional<HttpResponse> {
        if (request.url == "http://site.test/index.html") return html("<title>Site</title><p>site page</p>");
        if (request.url.starts_with("http://site.test/files/app.js")) {
          return no_store_response(200, kJavaScriptContentType, request.method + " export default 1;");
        }
        return std::nullopt;
      },
      [installed](shell::Status outcome) { installed->set_value(outcome); });
  auto outcome = installed->get_future().get();
  ASSERT_TRUE(outcome) << outcome.error();

  ASSERT_TRUE(shell_->navigate("site-tab-7", "http://site.test/index.html"));
  for (auto deadline = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < deadline;) {
    auto ready = evaluate("site-tab-7", "document.readyState === 'complete' && document.title");
    if (ready && *ready == "\"Site\"") break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(run_in_page("site-tab-7",
                        "fetch('/files/app.js?v=2', {method: 'POST', body: 'x'})"
                        ".then(async r => [r.status, r.headers.get('content-type'), r.headers.get('cache-control'), await r.text()])"),
            Json({{"ok", {200, "text/javascript; charset=utf-8", "no-store", "POST export default 1;"}}}));
  // Declined by the program: the network is asked, and there is no such site.
  auto declined = run_in_page("site-tab-7", "fetch('/files/other.js').then(r => r.status)");
  EXPECT_TRUE(declined.contains("error")) << declined.dump();

  auto refused = std::make_shared<std::promise<shell::Status>>();
  shell_->intercept_requests("no-such-view", {"*"}, {}, [refused](shell::Status outcome) { refused->set_value(outcome); });
  EXPECT_EQ(refused->get_future().get(), shell::Status(std::unexpected(shell::webview_not_open_message("no-such-view"))));
}

// A header given for one loopback origin goes with every request of a view
// to that origin, its page's, its fetches and those of each kind of worker
// it starts, from a view that was open before the header was given too, in
// place of the one the page wrote; a request to another port never carries
// it.
TEST_F(ChromiumShellTest, AnOriginsHeaderGoesToThatOriginAndNowhereElse) {
  const auto page = [](std::string_view title) {
    return LoopbackSite::answer("Content-Type: text/html\r\n", fmt::format("<title>{}</title>", title));
  };
  LoopbackSite other({{"/", page("Other")}, {"/self", LoopbackSite::answer("", "ok")}, {"/away", LoopbackSite::answer("", "ok")},
                      {"/from-dedicated", LoopbackSite::answer("", "ok")}, {"/from-shared", LoopbackSite::answer("", "ok")},
                      {"/from-service", LoopbackSite::answer("", "ok")}});
  // Each kind of worker reads the release's data and another origin's answer.
  const std::string read = fmt::format(
      "const read = (kind) => Promise.all([fetch('/data', {{headers: {{'Elvast-Release-Key': 'forged'}}}}).then(r => r.status),"
      " fetch('{}/from-' + kind, {{mode: 'no-cors'}}).then(r => r.type)]).catch(String);\n",
      other.origin());
  const auto script = [&](std::string_view glue) { return LoopbackSite::answer("Content-Type: text/javascript\r\n", read + std::string(glue)); };
  LoopbackSite release(
      {{"/", page("Release")},
       {"/data", LoopbackSite::answer("", "ok")},
       {"/dedicated.js", script("read('dedicated').then(postMessage);")},
       {"/shared.js", script("onconnect = (event) => read('shared').then((read) => event.ports[0].postMessage(read));")},
       {"/service.js", script("addEventListener('message', (event) => event.waitUntil(read('service')"
                              ".then((read) => event.source.postMessage(read))));")}});
  open_and_wait("site-tab-9", other.origin() + "/", false, folder_->path() / "site-data");
  shell_->set_origin_headers({{release.origin(), "Elvast-Release-Key", "key-for-the-release-only"}});

  const std::string forged = "{headers: {'Elvast-Release-Key': 'forged'}}";
  EXPECT_EQ(run_in_page("site-tab-9", "fetch('/self', " + forged + ").then(r => r.status)"), Json({{"ok", 200}}));
  ASSERT_TRUE(shell_->navigate("site-tab-9", release.origin() + "/"));
  ASSERT_NO_FATAL_FAILURE(wait_for_page("site-tab-9", release.origin() + "/"));
  EXPECT_EQ(run_in_page("site-tab-9", "fetch('/data', {method: 'POST', body: '{}', ...(" + forged + ")}).then(r => r.status)"),
            Json({{"ok", 200}}));
  // No answer can be read across origins; the request still goes out.
  EXPECT_EQ(run_in_page("site-tab-9", "fetch('" + other.origin() + "/away', {mode: 'no-cors'}).then(r => r.type)"),
            Json({{"ok", "opaque"}}));
  EXPECT_EQ(run_in_page("site-tab-9",
                        "Promise.all([new Promise(r => { new Worker('/dedicated.js').onmessage = e => r(e.data); }),"
                        " new Promise(r => { new SharedWorker('/shared.js').port.onmessage = e => r(e.data); }),"
                        " new Promise(r => { navigator.serviceWorker.onmessage = e => r(e.data);"
                        " navigator.serviceWorker.register('/service.js').then(() => navigator.serviceWorker.ready)"
                        ".then(g => g.active.postMessage('read')); })])"),
            Json({{"ok", Json::array({{200, "opaque"}, {200, "opaque"}, {200, "opaque"}})}}));

  EXPECT_EQ(release.asked_for("/"), 1u);
  EXPECT_EQ(release.asked_for("/data"), 4u);
  for (const auto& head : release.heads()) {
    EXPECT_NE(ascii_lower(head).find("\r\nelvast-release-key: key-for-the-release-only"), std::string::npos) << head;
    EXPECT_EQ(head.find("forged"), std::string::npos) << head;
  }
  EXPECT_EQ(other.asked_for("/self"), 1u);
  EXPECT_EQ(other.asked_for("/away"), 1u);
  for (const char* path : {"/from-dedicated", "/from-shared", "/from-service"}) EXPECT_EQ(other.asked_for(path), 1u) << path;
  for (const auto& head : other.heads()) EXPECT_EQ(head.find("key-for-the-release-only"), std::string::npos) << head;
  shell_->set_origin_headers({});
}

// A website's file offered as an attachment, taken twice, and a file the page
// made itself: each is saved whole in the person's download folder, the
// second beside the first, and the page stays where it is. A file whose
// connection ends before its last byte is not saved, and the view is told why.
TEST_F(ChromiumShellTest, WebsiteAndPageMadeDownloadsAreSavedInTheDownloadFolder) {
  const auto downloads = folder_->path() / "Downloads";
  const auto config = folder_->path() / "config";
  std::filesystem::create_directories(config);
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  std::string every_byte(256, '\0');
  for (int at = 0; at < 256; ++at) every_byte[at] = static_cast<char>(at);
  LoopbackSite site({
      {"/", LoopbackSite::answer("Content-Type: text/html\r\n",
                                 "<title>Files</title><a id=file href='/files/report.bin'>Report</a>"
                                 "<a id=made download='notes.txt'>Notes</a><a id=cut href='/files/cut.bin'>Cut</a>"
                                 "<script>made.href = URL.createObjectURL(new Blob(['made ', new Uint8Array([0, 255])]));</script>")},
      {"/files/report.bin",
       LoopbackSite::answer("Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"report.bin\"\r\n",
                            every_byte)},
      // Promises more bytes than it sends before the connection closes.
      {"/files/cut.bin",
       "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"cut.bin\"\r\n"
       "Content-Length: 100000\r\nConnection: close\r\n\r\n" + every_byte},
  });
  struct Reports {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<shell::DownloadReport> all;
  };
  auto reports = std::make_shared<Reports>();
  auto settings = page_at(site.origin() + "/");
  settings.on_download = [reports](const shell::DownloadReport& report) {
    std::lock_guard lock(reports->mutex);
    reports->all.push_back(report);
    reports->arrived.notify_all();
  };
  ASSERT_TRUE(shell_->create_webview("main", "site-tab-3", settings));
  wait_for_page("site-tab-3", site.origin() + "/");

  auto take_link = [&](const std::string& id, std::size_t reported) {
    ASSERT_TRUE(evaluate("site-tab-3", "document.getElementById('" + id + "').click(); true"));
    std::unique_lock lock(reports->mutex);
    ASSERT_TRUE(reports->arrived.wait_for(lock, kPatience, [&] { return reports->all.size() >= reported; }))
        << "the download of #" << id << " was not told";
  };
  take_link("file", 1);
  take_link("file", 2);
  take_link("made", 3);
  take_link("cut", 4);

  std::lock_guard lock(reports->mutex);
  ASSERT_EQ(reports->all.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"report.bin", every_byte}, {"report (1).bin", every_byte}, {"notes.txt", std::string("made \0\xFF", 7)}};
  for (std::size_t at = 0; at < expected.size(); ++at) {
    const auto& report = reports->all[at];
    EXPECT_EQ(report.failure, std::nullopt) << *report.failure;
    EXPECT_EQ(report.name, expected[at].first);
    EXPECT_EQ(report.path, downloads / expected[at].first);
    std::ifstream in(report.path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected[at].second) << report.path;
  }
  const auto& cut = reports->all[3];
  EXPECT_EQ(cut.name, "cut.bin");
  EXPECT_EQ(cut.failure, "The download was stopped before it was complete.");
  EXPECT_FALSE(std::filesystem::exists(downloads / "cut.bin"));
  EXPECT_EQ(evaluate("site-tab-3", "location.href"), Result<std::string>(Json(site.origin() + "/").dump()));
  // Nothing is left where the browser wrote the files, once the browser too
  // has let go of the stopped one: on a busy computer its own removal of a
  // stopped download's part may come after the report.
  const auto unfinished = folder_->path() / "browser" / "unfinished-downloads";
  for (const auto end = std::chrono::steady_clock::now() + kPatience;
       !std::filesystem::is_empty(unfinished) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(std::filesystem::is_empty(unfinished)) << [&] {
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(unfinished)) left += entry.path().filename().string() + " ";
    return left;
  }();
}

// A headless browser of the test's own, its profile in `folder`.
Result<std::unique_ptr<ChromiumShell>> start_headless(const TestFolder& folder) {
  ChromiumOptions options;
  options.user_data_folder = folder.path() / "browser";
  options.headless = true;
  return ChromiumShell::start(options);
}

TEST(ChromiumShellEndTest, ClosingTheShellLeavesNoBrowserProcess) {
  if (!find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
  TestFolder folder;
  auto shell = start_headless(folder);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE((*shell)->create_window("main", {}));
  ASSERT_TRUE((*shell)->create_webview("main", "shell", page_at("about:blank")));
  int group = (*shell)->browser_process_id();
  EXPECT_GT(live_processes_in_group(group), 1);
  (*shell)->shut_down();
  // Killed processes take a moment to finish dying on a busy machine.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (live_processes_in_group(group) > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(live_processes_in_group(group), 0);
  EXPECT_FALSE((*shell)->create_webview("main", "again", page_at("about:blank")));
}

// A quit right after the start ends the browser while a view may still be
// opening on another thread: the opening ends with the browser, at once and
// without touching what the shutdown took down.
TEST(ChromiumShellEndTest, ShuttingDownWhileAViewOpensEndsTheOpening) {
  if (!find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
  TestFolder folder;
  auto shell = start_headless(folder);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE((*shell)->create_window("main", {}));
  std::promise<void> asked;
  auto opening = std::async(std::launch::async, [&] {
    asked.set_value();
    return (*shell)->create_webview("main", "shell", page_at(shell::app_page_url("index.html"), true));
  });
  asked.get_future().wait();
  (*shell)->shut_down();
  auto opened = opening.get();
  if (!opened) {
    EXPECT_EQ(opened.error(), "The browser has closed.");
  }
}

TEST(ChromiumShellContractTest, KeepsTheSharedContract) {
  if (!find_chromium()) GTEST_SKIP() << "Chromium is not installed.";
  TestFolder folder;
  auto shell = start_headless(folder);
  ASSERT_TRUE(shell) << shell.error();
  auto seen = std::make_shared<shell::contract::Seen>();
  shell::contract::install_program(**shell, seen);
  std::thread loop([&] { (*shell)->run({}); });
  ASSERT_TRUE((*shell)->create_window("main", {}));
  auto engine = shell::contract::page_engine(**shell, kPatience);
  shell::contract::run_cases(engine, *seen);
  (*shell)->exit(0);
  loop.join();
}

}  // namespace
}  // namespace elvast::chromium
