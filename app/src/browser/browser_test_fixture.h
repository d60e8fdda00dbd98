/*
 * Sets up one App with a fake shell, plugs the browser commands in behind the permission check,
 * creates the main window and then runs the shell loop on a second thread. A test calls a command
 * under the label of a web view through `call` or `tab_action`, and reads the outcome back from
 * the fake shell with `visible` and `events_named`. The environment's callbacks hold `this` and
 * the handle, so they are valid only while the fixture lives.
 */
#pragma once
// A shell window on the fake engine with the program's browser commands
// behind the real permission tables: the test plays the shell page, the
// popup page and the tab pages.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "browser/browser_commands.h"
#include "browser/browser_windows.h"
#include "browser/tab_layout.h"
#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "config/command_permissions.h"
#include "core/temp_folder.h"
#include "corvana/api/routes/corvana_services.h"
#include "memory/store/memory_services.h"
#include "shell/fake_shell.h"

namespace elvast::browser {

class BrowserTest : public ::testing::Test {
 protected:
  TempFolder folder;
  shell::FakeShell shell;
  AppHandle handle{shell, AppIdentity{"test.elvast.beta", "0.1.0", "Elvast"}};
  std::shared_ptr<App> app = std::make_shared<App>();
  WindowEnvironment environment;
  std::thread loop;

  void SetUp() override {
    app->data_folder = folder.path() / "data";
    app->local_workspace = true;
    app->local_memory = std::make_shared<MemoryServices>();
    app->corvana_services = std::make_shared<CorvanaServices>();
    app->settings.with([&](Settings& settings) { settings.path = app->data_folder / "settings.json"; });
    handle.register_app(app);
    environment.shell = &shell;
    environment.browser_mode = true;
    environment.website_address = "https://elvast.example/";
    // Shares the App's own counter, so a window numbered through the environment cannot clash with
    // one numbered by the `open` window action.
    environment.window_counter = &app->next_window_number;
    environment.tab_area = [this](const std::string& window) { return tab_area(handle, window); };
    environment.lay_out_window = [this](const std::string& window) { layout_window(handle, window); };
    // `base` is copied before this assignment takes effect: it has the layout callbacks above, but
    // its own `new_window_body` is still empty.
    environment.new_window_body = [this, base = environment](const std::string& from, const std::string& label,
                                                            std::vector<Json> records) {
      return new_browser_window(handle, base, from, label, std::move(records));
    };
    CommandBodies bodies;
    plug_browser_commands(bodies, handle, environment);
    // The runner calls the task on the spot, so a command body runs on the thread that dispatches
    // it, with no further thread to wait for.
    install_command_handler(shell, build_command_permissions(),
                            CommandDispatcher(shell, std::move(bodies), [](std::function<void()> task) { task(); }));
    ASSERT_TRUE(create_main_window(environment, "main", std::nullopt));
    loop = std::thread([this] { shell.run({}); });
  }

  void TearDown() override {
    // No popup is still being made when the shell goes.
    app->browser.popup_making.close();
    shell.exit(0);
    loop.join();
  }

  shell::Result<Json> call(const std::string& caller, const std::string& command, Json arguments) {
    return shell.invoke(caller, command, std::move(arguments));
  }
  shell::Result<Json> tab_action(Json arguments, const std::string& caller = "shell") {
    return call(caller, "browser_tab", std::move(arguments));
  }
  // A label without a web view counts as not visible.
  bool visible(const std::string& label) const {
    auto view = shell.webview(label);
    return view && view->visible;
  }
  std::vector<shell::FakeShell::EmittedEvent> events_named(const std::string& name) const {
    std::vector<shell::FakeShell::EmittedEvent> found;
    for (auto& event : shell.emitted()) {
      if (event.event == name) found.push_back(event);
    }
    return found;
  }
};

// The plain success answer, for comparing with what a command returned.
inline const Json kOk{{"ok", true}};

}  // namespace elvast::browser
