#include "main/entry.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "app/app_build.h"
#include "app/main_window_events.h"
#include "config/build_context.h"
#include "config/shell_files.h"
#include "core/try.h"
#include "games_desktop/workspace_account.h"
#include "main/automation_run.h"
#include "main/desktop_wiring.h"
#include "main/runner_role.h"
#include "main/setup.h"
#include "main/update_wiring.h"
#include "platform/child_launch.h"
#include "platform/stop_signals.h"
#include "room/room.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

// The configuration is built on a thread with a stack of its own size.
constexpr std::size_t kContextStackBytes = 8u << 20;
constexpr int kContextFailureCode = 101;
constexpr int kStartFailureCode = 1;

struct ContextOutcome {
  bool thread_started = false;
  std::expected<AppContext, std::string> context = std::unexpected(std::string());
};

ContextOutcome build_context_on_its_thread() {
  ContextOutcome outcome;
  auto ran = run_on_thread_with_stack(kContextStackBytes, [&] { outcome.context = build_context(shell_file_table()); });
  outcome.thread_started = ran.has_value();
  return outcome;
}

AppIdentity identity_of(const AppContext& context) {
  const auto& version = context.package.version;
  return AppIdentity{std::string(context.config->identifier),
                     std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                         std::to_string(version.patch),
                     std::string(window_title(context))};
}

int could_not_start(std::string_view error) {
  std::fprintf(stderr, "Elvast could not start: %.*s\n", static_cast<int>(error.size()), error.data());
  return kStartFailureCode;
}

int run_windowed(const AppContext& context, const AppIdentity& identity, const StartOptions& options,
                 std::shared_ptr<App> app, const EntryParts& parts) {
  // Ctrl-C or a session ending quits as the menu's Quit does; one that comes
  // while the program is still starting is kept until set-up is done.
  std::atomic<bool> stop_requested{false};
  on_stop_signal([&stop_requested] { stop_requested = true; });
  auto shell = parts.start_shell(*app);
  if (!shell) return could_not_start(shell.error());
  AppHandle handle(**shell, identity);
  connect_updates(handle, *app, windowed_arguments(options));
  const WindowEnvironment environment = window_environment_for(handle, *app);
  register_shell_handlers(handle, context, environment);
  connect_games(handle, *app);
  const SetupServices services = setup_services_for(environment);
  int setup_failure = 0;
  const int code = (*shell)->run([&] {
    auto set_up = setup_app(handle, options, app, services);
    if (!set_up) {
      std::fprintf(stderr, "Elvast could not start: %s\n", set_up.error().c_str());
      setup_failure = kStartFailureCode;
      handle.shell().exit(kStartFailureCode);
      return;
    }
    on_stop_signal([&handle] { start_quit_thread(handle); });
    if (stop_requested) start_quit_thread(handle);
  });
  on_stop_signal(nullptr);
  // A player still running gets a last chance to save before the program
  // (and with it the player) ends.
  ignore_failure(leave_room(*app->room, std::chrono::seconds(3)),
                 "the program ends whether or not the player left in time");
  return setup_failure ? setup_failure : code;
}

}  // namespace

int run_program(std::span<const std::string_view> arguments, const EntryParts& parts) {
  // The argument names the data folder; the runner lives in its delivery folder.
  if (auto folder = find_runner_argument(arguments)) {
    // Whoever started the runner, SIGTERM ends it; a pipe whose reader has
    // gone stays an error value, as everywhere in this program.
    restore_default_signals();
    std::signal(SIGPIPE, SIG_IGN);
    return run_runner_role(std::filesystem::path(*folder));
  }
  const StartOptions options = read_start_options(arguments);
  take_stop_signals();

  auto outcome = build_context_on_its_thread();
  if (!outcome.thread_started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return kContextFailureCode;
  }
  if (!outcome.context) {
    std::fprintf(stderr, "The generated configuration failed during creation: %s\n", outcome.context.error().c_str());
    return kContextFailureCode;
  }
  const AppIdentity identity = identity_of(*outcome.context);

  auto built = build_app(identity, options, AppHooks{.workspace_account = [](App& app) { return workspace_account(app); }});
  // An automation run opens no window: it reports whatever building App gave.
  if (options.automation_action) return run_automation(identity, *options.automation_action, built, options);
  if (!built) return could_not_start(built.error());
  return run_windowed(*outcome.context, identity, options, std::move(*built), parts);
}

}  // namespace elvast
