#include "shell/fake_shell.h"

#include "shell/shell_contract.h"

#include <gtest/gtest.h>

#include <thread>

namespace elvast::shell {
namespace {

WebViewSettings page(std::string url, bool commands = false) {
  WebViewSettings settings;
  settings.url = std::move(url);
  settings.commands = commands;
  return settings;
}

class FakeShellTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell.create_window("main", {}));
    ASSERT_TRUE(shell.create_webview("main", "shell", page(app_page_url("index.html"), true)));
  }
  FakeShell shell;
};

TEST_F(FakeShellTest, CommandsPassThePermissionCheckBeforeTheDispatcher) {
  std::vector<std::string> dispatched;
  shell.set_command_handler(
      [](const CommandCall& call) -> Status {
        if (call.webview_label == "shell" && call.name != "popup_event") return {};
        return std::unexpected(command_refused_message(call.name));
      },
      [&](CommandCall call, CommandResponder respond) {
        if (call.name != "set_modal") return false;
        dispatched.push_back(call.window_label);
        respond(Json{{"ok", true}});
        return true;
      });

  EXPECT_EQ(shell.invoke("shell", "set_modal", Json::object()), Json({{"ok", true}}));
  EXPECT_EQ(dispatched, std::vector<std::string>{"main"});
  EXPECT_EQ(shell.invoke("shell", "popup_event", nullptr).error(), "Command popup_event not allowed by ACL");
  EXPECT_EQ(shell.invoke("shell", "no_such", nullptr).error(), "Command no_such not found");

  // The same web view showing a page from the web is refused whatever the check says.
  shell.page_navigates("shell", "https://example.com/");
  EXPECT_EQ(shell.invoke("shell", "set_modal", Json::object()).error(), "Command set_modal not allowed by ACL");
  EXPECT_EQ(dispatched.size(), 1u);
}

TEST_F(FakeShellTest, ListeningIsACheckedCommandAndEndsWithThePage) {
  shell.set_command_handler([](const CommandCall&) -> Status { return {}; },
                            [](CommandCall, CommandResponder) { return false; });
  ASSERT_TRUE(shell.invoke("shell", std::string(kListenCommand), {{"event", "status"}}));
  EXPECT_TRUE(shell.listens("shell", "status"));
  EXPECT_FALSE(shell.invoke("shell", std::string(kListenCommand), {{"event", 5}}));

  ASSERT_TRUE(shell.reload("shell"));
  EXPECT_FALSE(shell.listens("shell", "status"));
}

TEST_F(FakeShellTest, CloseRequestCanBeHeldAndTheLastWindowEndsTheLoop) {
  bool hold = true;
  std::vector<WindowEvent::Kind> seen;
  shell.set_window_event_handler("main", [&](WindowEvent& event) {
    seen.push_back(event.kind);
    if (event.kind == WindowEvent::Kind::close_requested && hold) event.close_prevented = true;
  });
  shell.fire_window_event("main", WindowEvent::of(WindowEvent::Kind::close_requested));
  EXPECT_TRUE(shell.has_window("main"));

  hold = false;
  shell.fire_window_event("main", WindowEvent::of(WindowEvent::Kind::close_requested));
  EXPECT_FALSE(shell.has_window("main"));
  EXPECT_FALSE(shell.has_webview("shell"));
  EXPECT_EQ(seen.back(), WindowEvent::Kind::destroyed);
  EXPECT_EQ(shell.exit_code(), 0);
}

TEST_F(FakeShellTest, ExitRequestsPassTheRunEventHandler) {
  int requests = 0;
  std::vector<RunEvent::Kind> seen;
  shell.set_run_event_handler([&](RunEvent& event) {
    seen.push_back(event.kind);
    if (event.kind == RunEvent::Kind::exit_requested && ++requests == 1) event.exit_prevented = true;
  });
  std::thread quitter([&] {
    shell.exit(3);
    shell.exit(0);
  });
  int code = shell.run({});
  quitter.join();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(seen, (std::vector{RunEvent::Kind::exit_requested, RunEvent::Kind::exit_requested,
                               RunEvent::Kind::exiting}));
}

TEST_F(FakeShellTest, SchemeHandlersLearnTheAskingLabelAndMayAnswerFromAnyThread) {
  shell.register_scheme("memory", [](const std::string& label, SchemeRequest request, SchemeResponder respond) {
    std::thread([=] {
      respond(no_store_response(200, "text/plain", label + " " + request.method + " " + request.body));
    }).detach();
  });
  ASSERT_TRUE(shell.create_webview("main", "memory-tab-1", page("http://memory.localhost/")));
  SchemeRequest post;
  post.method = "POST";
  post.url = "http://memory.localhost/x";
  post.body = "hi";
  auto response = shell.fetch("memory-tab-1", post);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "memory-tab-1 POST hi");
  post.url = "http://devices.localhost/";
  EXPECT_EQ(shell.fetch("shell", post)->status, 404);
}

TEST_F(FakeShellTest, NavigationGuardKeepsThePageWhereItWas) {
  auto site = page("https://site.test/");
  site.on_navigation = [](const std::string& url) { return url.starts_with("https://site.test/"); };
  ASSERT_TRUE(shell.create_webview("main", "elvast", site));
  shell.page_navigates("elvast", "https://elsewhere.test/");
  EXPECT_EQ(shell.webview_url("elvast"), "https://site.test/");
  ASSERT_TRUE(shell.navigate("elvast", "https://site.test/a"));
  EXPECT_EQ(shell.webview_url("elvast"), "https://site.test/a");
}

TEST(UrlMatchesPattern, StarsQuestionMarksAndEscapes) {
  struct Case {
    std::string_view pattern, url;
    bool matches;
  };
  const Case cases[] = {
      {"https://site.test/elvast/chat/0.1.0/*", "https://site.test/elvast/chat/0.1.0/app.js?v=1", true},
      {"https://site.test/elvast/chat/0.1.0/*", "https://site.test/elvast/chat/0.1.0/", true},
      {"https://site.test/elvast/chat/0.1.0/*", "https://site.test/elvast/chat/0.1.0", false},
      {"https://site.test/elvast/chat/0.1.0/*", "https://site.test:8443/elvast/chat/0.1.0/app.js", false},
      {"*", "", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-b-b-", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a\\*c", "a*c", true},
      {"a\\*c", "abc", false},
      {"*.js", "https://x/a.js.map", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_matches_pattern(c.pattern, c.url), c.matches) << c.pattern << " " << c.url;
}

TEST_F(FakeShellTest, InterceptionAnswersMatchingPageRequestsAndTellsItsOutcomeOnTheLoop) {
  ASSERT_TRUE(shell.create_webview("main", "tab", page("https://site.test/")));
  std::vector<Status> outcomes;
  shell.intercept_requests(
      "tab", {"https://site.test/files/*"},
      [](const SchemeRequest& request) -> std::optional<HttpResponse> {
        if (!request.url.ends_with(".js")) return std::nullopt;
        return no_store_response(200, kJavaScriptContentType, "1");
      },
      [&](Status outcome) { outcomes.push_back(outcome); });
  EXPECT_TRUE(outcomes.empty());
  shell.run_pending();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0]);

  auto request = [](std::string url) {
    SchemeRequest asked;
    asked.method = "GET";
    asked.url = std::move(url);
    return asked;
  };
  ASSERT_TRUE(shell.page_request("tab", request("https://site.test/files/a.js")));
  EXPECT_EQ(shell.page_request("tab", request("https://site.test/files/a.js"))->body, "1");
  EXPECT_FALSE(shell.page_request("tab", request("https://site.test/files/a.css")));
  EXPECT_FALSE(shell.page_request("tab", request("https://site.test/other/a.js")));
  EXPECT_FALSE(shell.page_request("shell", request("https://site.test/files/a.js")));

  shell.fail_interception("shell", "The web view refused.");
  shell.intercept_requests("shell", {"*"}, {}, [&](Status outcome) { outcomes.push_back(outcome); });
  shell.intercept_requests("gone", {"*"}, {}, [&](Status outcome) { outcomes.push_back(outcome); });
  shell.run_pending();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[1].error(), "The web view refused.");
  EXPECT_EQ(outcomes[2].error(), webview_not_open_message("gone"));
}

TEST(FakeShellContractTest, KeepsTheSharedContract) {
  FakeShell shell;
  auto seen = std::make_shared<contract::Seen>();
  contract::install_program(shell, seen);
  ASSERT_TRUE(shell.create_window("main", {}));
  contract::ContractEngine engine;
  engine.shell = &shell;
  engine.open = [&](const std::string& label, const std::string& url, bool commands) {
    ASSERT_TRUE(shell.create_webview("main", label, page(url, commands)));
  };
  engine.fetch_status = [&](const std::string& label, const std::string& path) {
    SchemeRequest request;
    request.method = "GET";
    request.url = *shell.webview_url(label);
    request.url = request.url.substr(0, request.url.find('/', request.url.find("//") + 2)) + path;
    auto answer = shell.fetch(label, request);
    return answer ? answer->status : -1;
  };
  engine.invoke = [&](const std::string& label, const std::string& name, const Json& arguments) {
    return shell.invoke(label, name, arguments);
  };
  engine.has_command_function = [&](const std::string& label) {
    return shell.invoke(label, "echo", nullptr) != Result<Json>(std::unexpected("The page has no command function."));
  };
  engine.wait_until = [&](const std::function<bool()>& done) {
    shell.run_pending();
    return done();
  };
  contract::run_cases(engine, *seen);
}

}  // namespace
}  // namespace elvast::shell
