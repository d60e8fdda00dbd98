/*
 * Connects the update manager in App to the shell, the pages and the command layer. An install
 * command builds its services here: the readiness probes ask the runner and the pages, a room is
 * left, and the release goes to the installer that connect_updates gave the shell, which ends the
 * program on success. The lambdas keep references to the handle or the shell, so both must outlive
 * whatever holds them. The command bodies and the update loop look App up when they are called,
 * since it may not be registered yet.
 */
#include "main/update_wiring.h"

#include "app/app_info.h"
#include "core/try.h"
#include "core/url.h"
#include "browser/browser_views.h"
#include "browser/tab_questions.h"
#include "corvana/api/routes/corvana_services.h"
#include "platform/program_update.h"
#include "room/room.h"
#include "shell/window_shell.h"
#include "updates/update_check.h"
#include "updates/update_loop.h"
#include "updates/update_pages.h"

namespace elvast {
namespace {

constexpr std::string_view kNotReady = "Elvast is still starting. Try again in a moment.";
constexpr std::string_view kNoLongerCancellable = "The update can no longer be cancelled: the installer is taking over.";

// The pages read the status as the object the "app-update" event carries.
Json status_answer(const UpdateManager& manager) { return update_status_json(update_status_snapshot(manager)); }

// With ?. the script gives undefined instead of throwing on a page that has no ElvastBrowser yet,
// so such a page counts as not ready rather than as an error.
constexpr std::string_view kShellReadiness = "window.ElvastBrowser?.readiness()";

// The first shell page that is not ready, else {"ready": true}.
std::expected<Json, std::optional<std::string>> ask_shell_readiness(AppHandle& handle) {
  // No page at all counts as a failure, not as ready. Pages are asked one after another and the
  // first error or refusal ends the round; {"ready":"yes"} is a refusal too, since only the
  // boolean true passes.
  const auto pages = browser::list_webviews(handle.shell());
  if (pages.empty()) return std::unexpected(std::string("The browser did not answer."));
  for (const auto& page : pages) {
    auto answer = browser::eval_with_answer(handle.shell(), page, std::string(kShellReadiness));
    if (!answer) return std::unexpected(answer.error());
    // A shell page that has not started (null) has not saved its tabs either.
    if (!answer->is_object() || answer->value("ready", Json()) != true) return *answer;
  }
  return Json{{"ready", true}};
}

WorkAnswer ask_main_tab_ready(AppHandle& handle, const App& app, bool no_tab_needed) {
  const auto tabs = browser::hosted_tab_webviews(handle);
  if (tabs.empty()) {
    // A closed tab is fine only when none is needed; otherwise the answer is unknown, with the
    // reason as its text.
    if (no_tab_needed) return {};
    return {WorkAnswer::Kind::unknown, "The Elvast tab is closed."};
  }
  auto site = parse_url(website_address(app));
  return browser::ask_main_tab_unsaved(handle.shell(), site ? site->origin() : std::string("null"), tabs,
                                       app.website.get());
}

}  // namespace

// The page probes borrow app and handle, so both must outlive them; the install command holds its
// shared pointer to App until install_update returns. Without delivery services runner_alive stays
// unset, and without a handle the three page probes do.
ReadinessProbes update_readiness_probes(const App& app, AppHandle* handle) {
  ReadinessProbes probes;
  probes.browser_enabled = app.local_workspace;
  probes.main_tab_optional = app.automation || app.local_workspace;
  if (auto corvana = app.corvana_services; corvana && corvana->delivery) {
    probes.runner_alive = [corvana] { return corvana->delivery->runner_alive().first; };
  }
  if (!handle) return probes;  // an automation run has no pages to ask
  AppHandle* h = handle;
  probes.shell_readiness = [h] { return ask_shell_readiness(*h); };
  probes.local_tabs_busy = [h] {
    return browser::ask_local_tab_busy(h->shell(), browser::local_app_tab_webviews(h->shell()));
  };
  probes.main_tab_unsaved = [h, &app](bool no_tab_needed) { return ask_main_tab_ready(*h, app, no_tab_needed); };
  return probes;
}

InstallServices update_install_services(App& app,
                                        std::function<std::expected<void, std::string>(const DownloadedUpdate&)> install,
                                        AppHandle* handle) {
  InstallServices services;
  services.readiness = update_readiness_probes(app, handle);
  // The closure shares ownership of the room, so the room lasts as long as the services do;
  // without a room the leave_room step stays empty.
  if (auto room = app.room) {
    // A running game saves and the player closes before the program is replaced.
    services.leave_room = [room](std::chrono::seconds wait) -> std::expected<void, std::string> {
      auto left = leave_room(*room, wait);
      if (!left) return std::unexpected(left.error());
      return {};
    };
  }
  services.install = std::move(install);
  services.quitting = &app.quitting;
  return services;
}

void connect_updates(AppHandle& handle, App& app, std::vector<std::string> restart_arguments) {
  auto& shell = handle.shell();
  app.updates.set_listener(shell_update_listener(shell, app.updates.edition()));
  // A failed install returns its error and the program goes on; the exit is asked for only once
  // the install has succeeded. The restart arguments are moved into the closure because it
  // outlives this call.
  shell.set_update_installer([&shell, restart_arguments = std::move(restart_arguments)](std::string package) {
    auto installed = install_program_update(package, restart_arguments);
    if (!installed) return installed;
    shell.exit(0);
    return installed;
  });
}

void plug_update_commands(CommandBodies& bodies, AppHandle& handle) {
  bodies.app_update_status = [&handle](const CommandContext&) -> CommandAnswer {
    // The shared pointer is held for the whole call, so App stays alive while the command uses it.
    const auto app = handle.app();
    if (!app) return std::unexpected(std::string(kNotReady));
    return status_answer(app->updates);
  };
  bodies.app_update_cancel = [&handle](const CommandContext&) -> CommandAnswer {
    const auto app = handle.app();
    if (!app) return std::unexpected(std::string(kNotReady));
    if (!request_update_cancel(app->updates)) return std::unexpected(std::string(kNoLongerCancellable));
    return status_answer(app->updates);
  };
  bodies.app_update_check = [&handle](const CommandContext&) -> CommandAnswer {
    const auto app = handle.app();
    if (!app) return std::unexpected(std::string(kNotReady));
    ignore_failure(check_for_update(app->updates), "whatever the check found or refused already stands in the status");
    return status_answer(app->updates);
  };
  bodies.app_update_install = [&handle](const CommandContext&, const AppUpdateInstallArgs& args) -> CommandAnswer {
    const auto app = handle.app();
    if (!app) return std::unexpected(std::string(kNotReady));
    auto& shell = handle.shell();
    // The install step passes the release's bytes to the shell's installer, so connect_updates
    // must have set that before this command runs.
    const auto services = update_install_services(
        *app, [&shell](const DownloadedUpdate& update) { return shell.install_update(update.bytes); }, &handle);
    auto installed = install_update(app->updates, app->updating, args.version, services, app->install_updates);
    if (!installed) return std::unexpected(installed.error());
    return update_status_json(*installed);
  };
}

void start_update_loop(AppHandle& handle, std::chrono::seconds first_delay) {
  // The loop gets a lookup, not a manager, so it can start before App is registered; until then
  // the lookup gives nullopt.
  auto updates = [&handle]() -> std::optional<UpdateManager> {
    const auto app = handle.app();
    if (!app) return std::nullopt;
    return app->updates;
  };
  ignore_failure(spawn_update_loop(updates, first_delay),
                 "without the thread the program runs on; the person can still check by hand");
}

}  // namespace elvast
