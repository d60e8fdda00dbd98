#include "main/update_wiring.h"

#include "platform/program_update.h"
#include "shell/window_shell.h"
#include "updates/update_check.h"
#include "updates/update_loop.h"
#include "updates/update_pages.h"

namespace elvast {
namespace {

constexpr std::string_view kNotReady = "Elvast is still starting. Try again in a moment.";
constexpr std::string_view kNoLongerCancellable = "The update can no longer be cancelled: the installer is taking over.";

Json status_answer(const UpdateManager& manager) { return Json(update_status_text(update_status_snapshot(manager))); }

}  // namespace

ReadinessProbes update_readiness_probes(const App& app) {
  ReadinessProbes probes;
  probes.browser_enabled = app.local_workspace;
  probes.main_tab_optional = app.automation || app.local_workspace;
  // The runner's heartbeat, the shell's readiness and the tabs' unsaved
  // work are asked once their subsystems plug their questions in here.
  return probes;
}

InstallServices update_install_services(App& app,
                                        std::function<std::expected<void, std::string>(const DownloadedUpdate&)> install) {
  InstallServices services;
  services.readiness = update_readiness_probes(app);
  // The games room joins here with its subsystem; until then it is idle.
  services.install = std::move(install);
  services.quitting = &app.quitting;
  return services;
}

void connect_updates(AppHandle& handle, App& app, std::vector<std::string> restart_arguments) {
  auto& shell = handle.shell();
  app.updates.set_listener(shell_update_listener(shell, app.updates.edition()));
  shell.set_update_installer([&shell, restart_arguments = std::move(restart_arguments)](std::string package) {
    auto installed = install_program_update(package, restart_arguments);
    if (!installed) return installed;
    shell.exit(0);
    return installed;
  });
}

void plug_update_commands(CommandBodies& bodies, AppHandle& handle) {
  bodies.app_update_status = [&handle](const CommandContext&) -> CommandAnswer {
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
    // Whatever the check found or refused already stands in the status.
    (void)check_for_update(app->updates);
    return status_answer(app->updates);
  };
  bodies.app_update_install = [&handle](const CommandContext&, const AppUpdateInstallArgs& args) -> CommandAnswer {
    const auto app = handle.app();
    if (!app) return std::unexpected(std::string(kNotReady));
    auto& shell = handle.shell();
    const auto services = update_install_services(
        *app, [&shell](const DownloadedUpdate& update) { return shell.install_update(update.bytes); });
    auto installed = install_update(app->updates, app->update_busy, args.version, services, app->install_updates);
    if (!installed) return std::unexpected(installed.error());
    return Json(update_status_text(*installed));
  };
}

void start_update_loop(AppHandle& handle, std::chrono::seconds first_delay) {
  // Without the thread the program runs on; the person can still check by hand.
  (void)spawn_update_loop(
      [&handle]() -> std::optional<UpdateManager> {
        const auto app = handle.app();
        if (!app) return std::nullopt;
        return app->updates;
      },
      first_delay);
}

}  // namespace elvast
