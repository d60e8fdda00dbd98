#include "main/entry.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "app/app_build.h"
#include "app/main_window_events.h"
#include "config/build_context.h"
#include "config/shell_files.h"
#include "core/try.h"
#include "devices/store/sandbox_lifecycle.h"
#include "games_desktop/workspace_account.h"
#include "main/automation_run.h"
#include "main/desktop_wiring.h"
#include "main/later_starts.h"
#include "main/runner_role.h"
#include "main/setup.h"
#include "main/update_wiring.h"
#include "memory/store/memory_services.h"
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
// How long a start waits for the program that holds its data folder to take
// its target, or to finish quitting.
constexpr auto kHolderPatience = std::chrono::seconds(30);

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

// A start that fails lets the stop signals end the process at once again.
int stopped_starting(std::string_view error) {
  on_stop_signal(nullptr);
  return could_not_start(error);
}

struct Started {
  Result<std::shared_ptr<App>, std::string> app = std::unexpected(std::string());
  // Absent when building App failed before the web view options were set.
  std::optional<shell::Result<std::unique_ptr<shell::WindowShell>>> shell;
};

// What the building thread tells this one.
struct BuildProgress {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<WebViewStart> web_views;
  bool ended = false;
};

// Builds App on a thread of its own while this thread, the one the window
// toolkit must run on, starts the window shell as soon as the web view
// options are set: the browser's start, the longest wait of start-up, then
// overlaps the opening of the stores instead of following it.
Started build_app_and_start_shell(const AppIdentity& identity, const StartOptions& options, AppHooks hooks,
                                  const EntryParts& parts, std::atomic<bool>& stop_requested) {
  BuildProgress progress;
  hooks.web_view_options_set = [&progress](const WebViewStart& start) {
    std::lock_guard lock(progress.mutex);
    progress.web_views = start;
    progress.changed.notify_all();
  };
  Started started;
  auto build = [&] {
    started.app = build_app(identity, options, hooks);
    std::lock_guard lock(progress.mutex);
    progress.ended = true;
    progress.changed.notify_all();
  };
  auto builder = start_joinable_thread(std::nullopt, build);
  // Without a second thread the two steps only run one after the other.
  if (!builder) build();
  std::optional<WebViewStart> web_views;
  {
    std::unique_lock lock(progress.mutex);
    progress.changed.wait(lock, [&progress] { return progress.web_views || progress.ended; });
    web_views = progress.web_views;
  }
  if (web_views) {
    on_stop_signal([&stop_requested] { stop_requested = true; });
    started.shell = parts.start_shell(*web_views);
  }
  if (builder) builder->join();
  return started;
}

int run_windowed(const AppContext& context, const AppIdentity& identity, const StartOptions& options,
                 std::shared_ptr<App> app, std::unique_ptr<shell::WindowShell> shell, std::atomic<bool>& stop_requested,
                 FolderClaim* claim) {
  AppHandle handle(*shell, identity);
  connect_updates(handle, *app, windowed_arguments(options));
  const WindowEnvironment environment = window_environment_for(handle, *app);
  register_shell_handlers(handle, context, environment);
  connect_games(handle, *app);
  connect_release_access(handle, *app);
  const SetupServices services = setup_services_for(environment);
  int setup_failure = 0;
  std::optional<LaterStarts> later_starts;
  const int code = shell->run([&] {
    auto set_up = setup_app(handle, options, app, services);
    if (!set_up) {
      std::fprintf(stderr, "Elvast could not start: %s\n", set_up.error().c_str());
      setup_failure = kStartFailureCode;
      handle.shell().exit(kStartFailureCode);
      return;
    }
    on_stop_signal([&handle] { start_quit_thread(handle); });
    if (stop_requested) start_quit_thread(handle);
    if (claim) later_starts.emplace(handle, *claim);
  });
  on_stop_signal(nullptr);
  // A start from now on waits until this program has let go of the folder.
  later_starts.reset();
  // A page's look for changes still held open lets go of the stores its
  // request holds, so they close with App below.
  if (app->local_memory) app->local_memory->ending.request_stop();
  if (app->devices_services) app->devices_services->ending.request_stop();
  // However the loop ended, no popup may still be in the making when the
  // shell and this handle go.
  app->browser.popup_making.close();
  // A player still running gets a last chance to save before the program
  // (and with it the player) ends.
  ignore_failure(leave_room(*app->room, std::chrono::seconds(3)),
                 "the program ends whether or not the player left in time");
  // A running sandbox ends with the program: it is stopped first, as Stop
  // does, so that what it holds is saved.
  if (app->devices_store) devices::stop_sandboxes_at_quit(*app->devices_store);
  // App goes here, on this thread and while the handle and the shell it was
  // wired to still stand: its threads are joined and its stores close before
  // the process ends, rather than whenever a thread that last held it let go.
  handle.register_app(nullptr);
  app.reset();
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
  AppHooks hooks;
  hooks.workspace_account = [](App& app) { return workspace_account(app); };

  // An automation run opens no window: it reports whatever building App gave.
  if (options.automation_action) {
    auto built = build_app(identity, options, hooks);
    return run_automation(identity, *options.automation_action, built, options);
  }
  // One windowed program per data folder: a second start hands its target to
  // the first. A folder that cannot be named is building App's failure to tell.
  std::optional<FolderClaim> claim;
  if (auto folder = start_data_folder(identity, options)) {
    auto claimed = claim_or_hand_over(*folder, options, kHolderPatience);
    if (!claimed) return claimed.error();
    claim = std::move(*claimed);
  }
  // Ctrl-C or a session ending quits as the menu's Quit does; one that comes
  // while the program is still starting is kept until set-up is done.
  std::atomic<bool> stop_requested{false};
  auto started = build_app_and_start_shell(identity, options, hooks, parts, stop_requested);
  // When both fail, building App's failure is the one reported: without App
  // the window shell has nothing to show.
  if (!started.app) return stopped_starting(started.app.error());
  if (!started.shell) return stopped_starting("The window shell was never told how to start.");
  if (!*started.shell) return stopped_starting(started.shell->error());
  return run_windowed(*outcome.context, identity, options, std::move(*started.app), std::move(**started.shell),
                      stop_requested, claim ? &*claim : nullptr);
}

}  // namespace elvast
