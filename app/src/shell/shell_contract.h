#pragma once
// The behaviour every engine must share, as one table of cases that each
// engine's tests run (the test fake, Chromium, the desktop web view). A case
// drives the engine through the shell's own interface and plays the page's
// side through the `ContractEngine` hooks, so the engines cannot drift apart.
// Included by tests only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/window_shell.h"

namespace elvast::shell::contract {

// What one engine lets a test do as a page would.
struct ContractEngine {
  WindowShell* shell = nullptr;
  // Opens a view in window "main" and returns once its page has loaded.
  std::function<void(const std::string& label, const std::string& url, bool commands)> open;
  // The page of `label` fetches `path` of its own origin: the status, or -1 when the fetch failed.
  std::function<int(const std::string& label, const std::string& path)> fetch_status;
  // The page of `label` calls a command and waits for its promise.
  std::function<Result<Json>(const std::string& label, const std::string& name, const Json& arguments)> invoke;
  // Whether the page of `label` has any way to call a command.
  std::function<bool(const std::string& label)> has_command_function;
  // Lets the loop run posted work until `done` holds (or a patience runs out).
  std::function<bool(const std::function<bool()>& done)> wait_until;
  // Engines with real pages: runs an async expression in the page, giving
  // {"ok": value} or {"error": text}.
  std::function<Json(const std::string& label, const std::string& expression)> run_in_page;
};

// Who asked the `memory` scheme, as the handlers below saw it.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> labels;
  std::vector<WindowEvent::Kind> window_events;
  bool exit_requested = false;
  std::vector<PageLoad> loads;
};

// A loopback port nothing listens on: one the system just handed out and took back.
inline int closed_loopback_port() {
  int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(socket_fd);
  return port;
}

// The program's side for the cases: its own page on the app scheme, a
// `memory` scheme that answers its own tabs only, and one command.
inline void install_program(WindowShell& shell, const std::shared_ptr<Seen>& seen) {
  shell.register_scheme(std::string(kAppScheme), [](const std::string&, SchemeRequest, SchemeResponder respond) {
    respond(no_store_response(200, "text/html; charset=utf-8", "<title>Shell</title><h1>shell</h1>"));
  });
  shell.register_scheme("memory", [seen](const std::string& label, SchemeRequest, SchemeResponder respond) {
    {
      std::lock_guard lock(seen->mutex);
      seen->labels.push_back(label);
    }
    // Answered from a thread of its own, as the program's handlers do.
    std::thread([label, respond] {
      if (!label.starts_with("memory-tab-")) return respond(json_error_response(403, "Only Memory may ask this."));
      respond(no_store_response(200, "text/html; charset=utf-8", "<title>Memory</title><p>memory</p>"));
    }).detach();
  });
  shell.set_command_handler([](const CommandCall& call) -> Status {
        if (call.webview_label == "shell") return {};
        return std::unexpected(command_refused_message(call.name));
      },
      [](CommandCall call, CommandResponder respond) {
        if (call.name != "echo") return false;
        // Keys set out of ascending order, as a record declared in its own order has them.
        respond(OrderedJson{{"window", call.window_label}, {"args", call.arguments}});
        return true;
      });
  shell.set_run_event_handler([seen](RunEvent& event) {
    std::lock_guard lock(seen->mutex);
    if (event.kind == RunEvent::Kind::exit_requested) seen->exit_requested = true;
  });
}

struct Case {
  std::string name;
  std::function<void(ContractEngine&, Seen&)> check;
};

// In order: each case builds on the views the ones before it opened, and the
// last one closes the window.
inline std::vector<Case> cases() {
  return {
      {"views keep their window and their order",
       [](ContractEngine& engine, Seen&) {
         auto& shell = *engine.shell;
         engine.open("shell", shell.page_url("index.html"), true);
         engine.open("memory-tab-1", shell.origin_of("memory") + "/index.html", false);
         EXPECT_EQ(shell.webview_labels_of("main"), (std::vector<std::string>{"shell", "memory-tab-1"}));
         EXPECT_EQ(shell.window_of_webview("memory-tab-1"), "main");
         EXPECT_EQ(shell.webview_url("memory-tab-1"), shell.origin_of("memory") + "/index.html");
       }},
      {"a scheme request reaches its handler with the asking view's label",
       [](ContractEngine& engine, Seen& seen) {
         {
           std::lock_guard lock(seen.mutex);
           seen.labels.clear();
         }
         EXPECT_EQ(engine.fetch_status("memory-tab-1", "/records"), 200);
         // The engine may ask for more on its own (an icon), but always for that view.
         std::lock_guard lock(seen.mutex);
         EXPECT_FALSE(seen.labels.empty());
         for (const auto& label : seen.labels) EXPECT_EQ(label, "memory-tab-1");
       }},
      {"commands pass the gate from command views only",
       [](ContractEngine& engine, Seen&) {
         EXPECT_EQ(engine.invoke("shell", "echo", Json{{"a", 1}}), Json({{"args", {{"a", 1}}}, {"window", "main"}}));
         EXPECT_EQ(engine.invoke("shell", "no_such", nullptr), Result<Json>(std::unexpected(unknown_command_message("no_such"))));
         EXPECT_TRUE(engine.has_command_function("shell"));
         EXPECT_FALSE(engine.has_command_function("memory-tab-1"));
         // The page receives the answer's keys in the order the program set them.
         if (engine.run_in_page) {
           EXPECT_EQ(engine.run_in_page("shell", "window.__elvast.invoke('echo', null).then(a => Object.keys(a).join())"),
                     Json({{"ok", "window,args"}}));
         }
       }},
      {"labels that name nothing give the shared sentences",
       [](ContractEngine& engine, Seen&) {
         auto& shell = *engine.shell;
         EXPECT_EQ(shell.navigate("nowhere", "about:blank").error(), webview_not_open_message("nowhere"));
         EXPECT_EQ(shell.set_window_size("nowhere", {10, 10}).error(), window_not_open_message("nowhere"));
         EXPECT_EQ(shell.emit("nowhere", "status", nullptr).error(), webview_not_open_message("nowhere"));
         EXPECT_FALSE(shell.create_window("main", {}));
         EXPECT_FALSE(shell.create_webview("main", "shell", {}));
       }},
      {"a window opened hidden shows its view when shown",
       [](ContractEngine& engine, Seen&) {
         auto& shell = *engine.shell;
         WindowSettings hidden;
         hidden.inner_size = LogicalSize{320, 200};
         hidden.visible = false;
         ASSERT_TRUE(shell.create_window("later", hidden));
         WebViewSettings page;
         page.url = shell.page_url("index.html");
         page.bounds = {{0, 0}, {320, 200}};
         ASSERT_TRUE(shell.create_webview("later", "later-page", page));
         EXPECT_EQ(shell.is_visible("later"), Result<bool>(false));
         // Showing lays the window out for the first time while its view is placed.
         ASSERT_TRUE(shell.show_window("later"));
         EXPECT_EQ(shell.is_visible("later"), Result<bool>(true));
         EXPECT_EQ(shell.webview_labels_of("later"), std::vector<std::string>{"later-page"});
         ASSERT_TRUE(shell.close_window("later"));
       }},
      {"window controls act on the window",
       [](ContractEngine& engine, Seen&) {
         auto& shell = *engine.shell;
         ASSERT_TRUE(shell.set_window_maximized("main", true));
         EXPECT_TRUE(engine.wait_until([&] { return shell.is_maximized("main") == true; }));
         ASSERT_TRUE(shell.set_window_maximized("main", false));
         EXPECT_TRUE(engine.wait_until([&] { return shell.is_maximized("main") == false; }));
         EXPECT_TRUE(shell.start_dragging("main"));
         EXPECT_FALSE(shell.minimize_window("nowhere"));
       }},
      {"a page that cannot be reached is reported at its address, and moves within a page as moves",
       [](ContractEngine& engine, Seen& seen) {
         if (!engine.run_in_page) return;  // only engines with real pages load from the network
         auto& shell = *engine.shell;
         WebViewSettings settings;
         settings.url = "about:blank";
         settings.bounds = {{0, 0}, {640, 480}};
         settings.on_page_load = [&seen](const PageLoad& load) {
           std::lock_guard lock(seen.mutex);
           seen.loads.push_back(load);
         };
         ASSERT_TRUE(shell.create_webview("main", "site-tab-1", settings));
         auto last_load = [&seen](PageLoad::Phase phase, const std::string& url) -> std::optional<PageLoad> {
           std::lock_guard lock(seen.mutex);
           for (auto load = seen.loads.rbegin(); load != seen.loads.rend(); ++load) {
             if (load->phase == phase && load->url == url) return *load;
           }
           return std::nullopt;
         };
         const std::string dead = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/form?step=2";
         ASSERT_TRUE(shell.navigate("site-tab-1", dead));
         ASSERT_TRUE(engine.wait_until([&] { return last_load(PageLoad::Phase::finished, dead).has_value(); })) << dead;
         auto failed = *last_load(PageLoad::Phase::finished, dead);
         ASSERT_TRUE(failed.failure);
         EXPECT_EQ(failed.failure->reason, LoadFailure::Reason::refused) << failed.failure->detail;
         EXPECT_EQ(shell.webview_url("site-tab-1"), dead);

         // A page that loads after it is no failure, and the failed address is an entry of the view's history.
         const std::string page = shell.page_url("index.html");
         ASSERT_TRUE(shell.navigate("site-tab-1", page));
         ASSERT_TRUE(engine.wait_until([&] { return last_load(PageLoad::Phase::finished, page).has_value(); }));
         auto loaded = *last_load(PageLoad::Phase::finished, page);
         EXPECT_FALSE(loaded.failure);
         EXPECT_TRUE(loaded.can_go_back);
         EXPECT_FALSE(loaded.can_go_forward);

         // The address changing within the page is a move; going back one gives a way forward again.
         const std::string moved = page + "#app=agents";
         engine.run_in_page("site-tab-1", "history.pushState(null, '', '#app=agents')");
         ASSERT_TRUE(engine.wait_until([&] { return last_load(PageLoad::Phase::moved, moved).has_value(); })) << moved;
         EXPECT_EQ(shell.webview_url("site-tab-1"), moved);
         engine.run_in_page("site-tab-1", "history.back()");
         ASSERT_TRUE(engine.wait_until([&] {
           auto back = last_load(PageLoad::Phase::moved, page);
           return back && back->can_go_forward;
         }));
         EXPECT_EQ(shell.webview_url("site-tab-1"), page);

         // From a page about a failed load, a step back reaches the page before
         // and a step forward the failed address again, failing again as it
         // still cannot be reached, as the view's history has them.
         const std::string gone = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/gone";
         auto forget_loads = [&seen] {
           std::lock_guard lock(seen.mutex);
           seen.loads.clear();
         };
         forget_loads();
         ASSERT_TRUE(shell.navigate("site-tab-1", gone));
         ASSERT_TRUE(engine.wait_until([&] {
           auto failed_here = last_load(PageLoad::Phase::finished, gone);
           return failed_here && failed_here->can_go_back && failed_here->failure;
         })) << gone;
         forget_loads();
         auto latest = [&seen]() -> std::optional<PageLoad> {
           std::lock_guard lock(seen.mutex);
           if (seen.loads.empty()) return std::nullopt;
           return seen.loads.back();
         };
         auto loads_seen = [&seen] {
           std::lock_guard lock(seen.mutex);
           std::string listed;
           for (const auto& load : seen.loads) {
             listed += std::to_string(static_cast<int>(load.phase)) + " " + load.url + (load.can_go_back ? " back" : "") +
                       (load.can_go_forward ? " forward" : "") + (load.failure ? " failed" : "") + "\n";
           }
           return listed;
         };
         ASSERT_TRUE(shell.go_back("site-tab-1"));
         ASSERT_TRUE(engine.wait_until([&] {
           auto now = latest();
           return now && now->url == page && now->can_go_forward;
         })) << loads_seen();
         ASSERT_TRUE(shell.go_forward("site-tab-1"));
         ASSERT_TRUE(engine.wait_until([&] {
           auto now = latest();
           return now && now->url == gone && now->failure && now->can_go_back && !now->can_go_forward;
         })) << loads_seen();
         EXPECT_EQ(shell.go_back("nowhere").error(), webview_not_open_message("nowhere"));
         ASSERT_TRUE(shell.close_webview("site-tab-1"));
       }},
      {"a closed view is forgotten",
       [](ContractEngine& engine, Seen&) {
         auto& shell = *engine.shell;
         ASSERT_TRUE(shell.close_webview("memory-tab-1"));
         EXPECT_FALSE(shell.has_webview("memory-tab-1"));
         EXPECT_EQ(shell.webview_labels_of("main"), std::vector<std::string>{"shell"});
         EXPECT_EQ(shell.close_webview("memory-tab-1").error(), webview_not_open_message("memory-tab-1"));
       }},
      {"the last window closing takes its views and asks the loop to exit",
       [](ContractEngine& engine, Seen& seen) {
         auto& shell = *engine.shell;
         shell.set_window_event_handler("main", [&seen](WindowEvent& event) {
           std::lock_guard lock(seen.mutex);
           seen.window_events.push_back(event.kind);
         });
         ASSERT_TRUE(shell.close_window("main"));
         EXPECT_FALSE(shell.has_window("main"));
         EXPECT_FALSE(shell.has_webview("shell"));
         EXPECT_TRUE(engine.wait_until([&] {
           std::lock_guard lock(seen.mutex);
           return seen.exit_requested;
         }));
         std::lock_guard lock(seen.mutex);
         EXPECT_EQ(seen.window_events, std::vector<WindowEvent::Kind>{WindowEvent::Kind::destroyed});
       }},
  };
}

// The page's side through `evaluate`, for engines with real pages. The
// shell's loop must be running on another thread.
inline ContractEngine page_engine(WindowShell& shell, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  auto evaluate = [&shell, patience](const std::string& label, const std::string& script) {
    auto answer = std::make_shared<std::promise<Result<std::string>>>();
    shell.evaluate(label, script, [answer](Result<std::string> result) { answer->set_value(std::move(result)); }, patience);
    return answer->get_future().get();
  };
  auto wait_until = [patience](const std::function<bool()>& done) {
    for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  };
  // Runs an async expression in the page: {"ok": value} or {"error": text}.
  auto run_in_page = [evaluate, wait_until](const std::string& label, const std::string& expression) {
    auto started = evaluate(label, "window.__contract = undefined; (async () => (" + expression +
                                       "))().then(v => window.__contract = JSON.stringify({ok: v ?? null}), "
                                       "e => window.__contract = JSON.stringify({error: String(e?.message ?? e)})); true");
    if (!started) return Json{{"error", started.error()}};
    Json outcome = {{"error", "The page did not answer."}};
    wait_until([&] {
      auto result = evaluate(label, "window.__contract ?? null");
      if (!result || *result == "null") return false;
      outcome = Json::parse(Json::parse(*result).get<std::string>());
      return true;
    });
    return outcome;
  };
  ContractEngine engine;
  engine.shell = &shell;
  engine.wait_until = wait_until;
  engine.run_in_page = run_in_page;
  engine.open = [&shell, evaluate, wait_until](const std::string& label, const std::string& url, bool commands) {
    WebViewSettings settings;
    settings.url = url;
    settings.bounds = {{0, 0}, {640, 480}};
    settings.commands = commands;
    ASSERT_TRUE(shell.create_webview("main", label, settings));
    EXPECT_TRUE(wait_until([&] {
      auto ready = evaluate(label, "document.readyState === 'complete' && location.href");
      return ready && *ready == Json(url).dump();
    })) << label << " did not load " << url;
  };
  engine.fetch_status = [run_in_page](const std::string& label, const std::string& path) {
    auto answer = run_in_page(label, "fetch(" + Json(path).dump() + ").then(r => r.status)");
    return answer.contains("ok") ? answer["ok"].get<int>() : -1;
  };
  engine.invoke = [run_in_page](const std::string& label, const std::string& name, const Json& arguments) -> Result<Json> {
    auto answer = run_in_page(label, "window.__elvast.invoke(" + Json(name).dump() + ", " + arguments.dump() + ")");
    if (answer.contains("ok")) return answer["ok"];
    return std::unexpected(answer["error"].get<std::string>());
  };
  engine.has_command_function = [run_in_page](const std::string& label) {
    auto answer = run_in_page(label, "typeof window.__elvast === 'object' || typeof window.webkit === 'object'");
    return answer.value("ok", Json(true)) != Json(false);
  };
  return engine;
}

// Runs every case against one engine whose window "main" is open and whose
// program side is `install_program`'s.
inline void run_cases(ContractEngine& engine, Seen& seen) {
  for (const auto& row : cases()) {
    SCOPED_TRACE(row.name);
    row.check(engine, seen);
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace elvast::shell::contract
