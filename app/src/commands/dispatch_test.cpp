/*
 * Drives the dispatcher with hand-made calls and plugged-in test bodies, and reads back what the
 * responder received. Most tests go through the fixture, which runs task commands inline so that
 * the answer is there when `dispatch` returns. One test uses real threads to show that calls
 * overlap, another a runner that throws, and the last goes through the fake shell to include the
 * permission check.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>

#include "config/command_names.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

using shell::CommandCall;

// Runs the task-pool commands inline, so a test reads their answer at once.
TaskRunner inline_runner() {
  return [](std::function<void()> task) { task(); };
}

// The bodies start empty in each test, because GoogleTest builds a new fixture object for every
// one. A test plugs in only what it needs, and the other commands answer that they are not
// available.
class DispatchTest : public ::testing::Test {
 protected:
  shell::FakeShell shell;
  CommandBodies bodies;

  // Dispatches one call from the shell page of `main`; the answer, or none
  // when the dispatcher did not take the call.
  std::optional<CommandAnswer> dispatch(std::string name, Json arguments, TaskRunner tasks = inline_runner()) {
    // The dispatcher gets a copy of the bodies as they are now, so a body must be plugged in
    // before the call that should reach it.
    CommandDispatcher dispatcher(shell, bodies, std::move(tasks));
    std::optional<CommandAnswer> answer;
    // The responder writes to a local variable by reference, which works only with a runner that
    // finishes or throws before `dispatch` returns. The labels follow the name and arguments: web
    // view first, then window.
    bool taken = dispatcher.dispatch(CommandCall{std::move(name), std::move(arguments), "shell", "main", true},
                                     [&](shell::Result<Json> result) { answer = std::move(result); });
    if (!taken) {
      EXPECT_FALSE(answer.has_value()) << "a call not taken must leave the responder untouched";
    }
    // An empty result means that the call was not taken. A rejection is a filled optional whose
    // result holds an error, so tests check the two levels separately.
    return taken ? answer : std::nullopt;
  }
};

TEST_F(DispatchTest, ArgumentErrorsNameKeyCommandAndReason) {
  struct Case {
    std::string name;
    Json arguments;
    std::string error;
  };
  // The second `room_stage` case has a bad `x`, a bad `visible` and no `y`, and the error names
  // only `x`, the first key read. The last case passes an array, which has no keys, so its content
  // "games" is not seen and `target` is missing.
  const Case cases[] = {
      {"set_modal", Json::object(),
       "invalid args `open` for command `set_modal`: command set_modal missing required key open"},
      {"show_tab", Json{{"tab", 5}},
       "invalid args `tab` for command `show_tab`: invalid type: integer `5`, expected a string"},
      {"show_tab", Json{{"tab", nullptr}},
       "invalid args `tab` for command `show_tab`: invalid type: null, expected a string"},
      {"room_stage", Json{{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"visible", 1}},
       "invalid args `visible` for command `room_stage`: invalid type: integer `1`, expected a boolean"},
      {"room_stage", Json{{"x", "1"}, {"visible", 1}},
       "invalid args `x` for command `room_stage`: invalid type: string \"1\", expected f64"},
      {"marketplace_action", Json{{"id", "games"}, {"action", "delete"}},
       "invalid args `action` for command `marketplace_action`: unknown variant `delete`, expected one of `open`, "
       "`install`, `update`, `remove`"},
      {"popup_event", Json::object(),
       "invalid args `event` for command `popup_event`: command popup_event missing required key event"},
      {"browser_tab", Json{{"action", "site"}, {"tab", Json::array()}},
       "invalid args `tab` for command `browser_tab`: invalid type: sequence, expected a string"},
      {"desktop_shortcut", Json::array({"games"}),
       "invalid args `target` for command `desktop_shortcut`: command desktop_shortcut missing required key target"},
  };
  // Only `set_modal` has a body here, and it must not run when its argument fails. The other
  // commands have none, yet they answer with the argument error, which shows that arguments are
  // read before the body is looked for.
  bool body_ran = false;
  bodies.set_modal = [&](const CommandContext&, const SetModalArgs&) -> CommandAnswer {
    body_ran = true;
    return Json(nullptr);
  };
  for (const auto& c : cases) {
    auto answer = dispatch(c.name, c.arguments);
    ASSERT_TRUE(answer.has_value()) << c.name;
    ASSERT_FALSE(answer->has_value()) << c.name;
    EXPECT_EQ(answer->error(), c.error);
  }
  EXPECT_FALSE(body_ran);
}

TEST_F(DispatchTest, ArgumentsReachTheBodyByKind) {
  std::optional<RoomStageArgs> stage;
  bodies.room_stage = [&](const CommandContext&, const RoomStageArgs& args) -> CommandAnswer {
    stage = args;
    return Json(nullptr);
  };
  // Whole numbers such as 10 and 640 are accepted where a double is expected, alongside fractions
  // such as 2.5.
  auto answer = dispatch("room_stage", Json{{"x", 10}, {"y", 2.5}, {"width", 640}, {"height", 480.25}, {"visible", true}});
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, Json(nullptr));
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->x, 10.0);
  EXPECT_EQ(stage->y, 2.5);
  EXPECT_EQ(stage->height, 480.25);
  EXPECT_TRUE(stage->visible);

  std::optional<BrowserTabArgs> tab;
  bodies.browser_tab = [&](const CommandContext&, const BrowserTabArgs& args) -> CommandAnswer {
    tab = args;
    return Json{{"ok", true}};
  };
  // One call mixes the cases: `tab` is null, `toWindow` is the page's spelling of `to_window`,
  // `navigate` is left out, and `unlisted` is a key that no argument reads and that does no harm.
  answer = dispatch("browser_tab", Json{{"action", "site"}, {"tab", nullptr}, {"toWindow", "win-2"}, {"top", 77},
                                        {"request", Json{{"kind", "chat"}}}, {"unlisted", 1}});
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ(**answer, (Json{{"ok", true}}));
  EXPECT_EQ(tab->action, "site");
  EXPECT_FALSE(tab->tab.has_value());  // null counts as absent
  EXPECT_EQ(tab->to_window, "win-2");
  EXPECT_EQ(tab->top, 77.0);
  EXPECT_EQ(tab->request, (Json{{"kind", "chat"}}));
  EXPECT_FALSE(tab->navigate.has_value());

  std::optional<Json> event;
  bodies.popup_event = [&](const CommandContext&, const PopupEventArgs& args) -> CommandAnswer {
    event = args.event;
    return Json(nullptr);
  };
  // The contrast to `tab` above: this key is read as plain JSON, so null reaches the body as a
  // value instead of counting as absent.
  dispatch("popup_event", Json{{"event", nullptr}});
  EXPECT_EQ(event, Json(nullptr));  // a required JSON key may hold null
}

// Arguments that are an array or a string have no keys. That is enough for commands whose keys are
// all optional or that take none, so their bodies still run.
TEST_F(DispatchTest, NonObjectArgumentsLeaveOptionalKeysAbsent) {
  std::optional<WorkspaceWorkArgs> work;
  bodies.workspace_work = [&](const CommandContext& context, const WorkspaceWorkArgs& args) -> CommandAnswer {
    work = args;
    return Json{{"caller", context.webview_label}};
  };
  bodies.sign_out = [](const CommandContext&) -> CommandAnswer { return Json(nullptr); };
  auto answer = dispatch("workspace_work", Json::array({1, 2}));
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_EQ((**answer)["caller"], "shell");
  EXPECT_FALSE(work->tab.has_value());
  EXPECT_TRUE(dispatch("sign_out", "text")->has_value());
  EXPECT_TRUE(dispatch("sign_out", Json{{"force", true}})->has_value());
}

TEST_F(DispatchTest, TakesOnlyTheThirtyNamesExactly) {
  // "show", the empty string and "workspace_search_all" (20 characters) fall outside the length
  // range of 8 to 19. The other three pass it and must fail on the comparison itself: a capital
  // letter, a trailing space, and a foreign name of exactly 19 characters.
  for (auto name : {"Show_tab", "show_tab ", "show", "", "workspace_search_all", "plugin:event|listen"}) {
    EXPECT_FALSE(dispatch(name, Json::object()).has_value()) << name;
  }
  // With empty arguments a command is rejected either for a missing key or for its missing body.
  // Both prove that the name was found.
  for (auto name : kCommandNames) {
    auto answer = dispatch(std::string(name), Json::object());
    ASSERT_TRUE(answer.has_value()) << name;
    ASSERT_FALSE(answer->has_value()) << name;  // no body is plugged in
  }
  EXPECT_EQ(dispatch("games_play", nullptr)->error(), command_unavailable_message("games_play"));
  EXPECT_EQ(command_unavailable_message("games_play"),
            "This is not available in this version of Elvast yet (games_play).");
}

// Uses the real thread runner instead of the inline one, with which the first body would wait
// forever inside `dispatch`.
TEST_F(DispatchTest, TaskCommandsSettleFromTheirTaskAndRunTogether) {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  // Each body waits until both run, so the test only ends if the two calls
  // really are in flight at the same time.
  bodies.browser_tab = [&](const CommandContext&, const BrowserTabArgs& args) -> CommandAnswer {
    std::unique_lock lock(mutex);
    ++running;
    changed.notify_all();
    // The second body to arrive finds the count at 2 and passes at once; its notification wakes
    // the first. The predicate also covers a wake-up without cause.
    changed.wait(lock, [&] { return running == 2; });
    return Json(args.action);
  };
  CommandDispatcher dispatcher(shell, bodies, detached_task_runner());
  std::promise<shell::Result<Json>> first, second;
  EXPECT_TRUE(dispatcher.dispatch(CommandCall{"browser_tab", Json{{"action", "a"}}, "shell", "main", true},
                                  [&](shell::Result<Json> r) { first.set_value(std::move(r)); }));
  EXPECT_TRUE(dispatcher.dispatch(CommandCall{"browser_tab", Json{{"action", "b"}}, "shell", "main", true},
                                  [&](shell::Result<Json> r) { second.set_value(std::move(r)); }));
  // Both calls are dispatched before either future is read. Waiting for the first answer any
  // earlier would block, since its body needs the second call to be running.
  EXPECT_EQ(first.get_future().get(), Json("a"));
  EXPECT_EQ(second.get_future().get(), Json("b"));
}

// The system refuses the task's thread: the page hears it and the program,
// which would otherwise end on the escaping exception, goes on.
TEST_F(DispatchTest, ATaskThatGetsNoThreadIsRefusedNotFatal) {
  bool ran = false;
  bodies.browser_tab = [&](const CommandContext&, const BrowserTabArgs&) -> CommandAnswer {
    ran = true;
    return Json(nullptr);
  };
  // This runner drops the task and throws, so the answer can only come from the responder that
  // `dispatch` kept for itself.
  auto answer = dispatch("browser_tab", Json{{"action", "a"}}, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  ASSERT_TRUE(answer && !answer->has_value());
  // Only the start is compared, because the text in the brackets comes from the system's error
  // message.
  EXPECT_TRUE(answer->error().starts_with("Elvast could not start this now (")) << answer->error();
  EXPECT_FALSE(ran);
}

TEST_F(DispatchTest, BodyExceptionsBecomeRejections) {
  bodies.show_tab = [](const CommandContext&, const ShowTabArgs&) -> CommandAnswer {
    return Json(5).at("x");  // throws: a number has no keys
  };
  auto answer = dispatch("show_tab", Json{{"tab", "tab-1"}});
  ASSERT_TRUE(answer && !answer->has_value());
  // The wording belongs to the JSON library, so the test asks only that there is some text to
  // show.
  EXPECT_FALSE(answer->error().empty());
}

// Three views call the same command: `shell` and `memory-tab-1` share the window `main`, so the
// different outcomes show that the web view's label counts, not just its window.
TEST_F(DispatchTest, ShellChecksPermissionsBeforeTheDispatcher) {
  // Every view gets the command function here, so only the tables refuse.
  shell::WebViewSettings page;
  page.url = shell::app_page_url("index.html");
  page.commands = true;
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(shell.create_webview("main", "shell", page));
  ASSERT_TRUE(shell.create_webview("main", "memory-tab-1", page));
  ASSERT_TRUE(shell.create_window("popup-main", {}));
  ASSERT_TRUE(shell.create_webview("popup-main", "popup-main", page));
  int calls = 0;
  bodies.show_tab = [&](const CommandContext& context, const ShowTabArgs& args) -> CommandAnswer {
    ++calls;
    return Json{{"tab", args.tab}, {"window", context.window_label}};
  };
  // Installed after `show_tab` is plugged in, as the dispatcher copies the bodies here.
  install_command_handler(shell, build_command_permissions(), CommandDispatcher(shell, bodies, inline_runner()));

  EXPECT_EQ(shell.invoke("shell", "show_tab", Json{{"tab", "tab-3"}}), (Json{{"tab", "tab-3"}, {"window", "main"}}));
  EXPECT_EQ(shell.invoke("memory-tab-1", "show_tab", Json{{"tab", "tab-3"}}).error(),
            "Command show_tab not allowed by ACL");
  EXPECT_EQ(shell.invoke("popup-main", "show_tab", Json{{"tab", "tab-3"}}).error(),
            "Command show_tab not allowed by ACL");
  // The popup may use this command, so the call gets past the permission check and fails only
  // because no body is plugged in. The two different errors tell which stage refused.
  EXPECT_EQ(shell.invoke("popup-main", "popup_event", Json{{"event", 1}}).error(),
            command_unavailable_message("popup_event"));
  // Just the permitted call reached the body; the refused ones stopped before the dispatcher.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace elvast
