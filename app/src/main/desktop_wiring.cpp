/*
 * Connects the window shell to the browser, popup, Games, delivery and local application code,
 * mostly by filling structs of callbacks. window_environment_for makes the services that windows
 * and tabs need, setup_services_for wraps copies of them for start-up, and register_shell_handlers
 * installs the handlers for events, schemes and commands. The callbacks keep the AppHandle by
 * reference and ask it for the App when they run, so they cope with an App that is absent. Games
 * and release access are joined on by their own connect functions.
 */
#include "main/desktop_wiring.h"

#include "app/app_info.h"
#include "app/hosted_services.h"
#include "app/main_window_events.h"
#include "browser/browser_commands.h"
#include "browser/browser_windows.h"
#include "browser/first_tab.h"
#include "browser/hosted_tab_events.h"
#include "browser/tab_events.h"
#include "browser/tab_layout.h"
#include "browser/tab_website.h"
#include "commands/desktop_commands.h"
#include "commands/dispatch.h"
#include "commands/main_window.h"
#include "commands/scheme_handlers.h"
#include "config/shell_files.h"
#include "core/api_error.h"
#include "core/try.h"
#include "core/url.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/api/routes/corvana_window.h"
#include "desktop_ui/app_file_interception.h"
#include "desktop_ui/app_files.h"
#include "desktop_ui/desktop_shell_script.h"
#include "delivery/service/delivery_service.h"
#include "devices/http/devices_window.h"
#include "main/update_wiring.h"
#include "popup/popup_windows.h"
#include "games/lib/games_library.h"
#include "games_desktop/games_commands.h"
#include "games_desktop/games_link.h"
#include "games_desktop/games_view.h"
#include "local_apps/local_app_router.h"
#include "room/room.h"
#include "shell/player_windows.h"
#include "shell/window_shell.h"
#include "threads/named_thread.h"

namespace elvast {

// The callbacks hold the handle by reference and the counter by address, so both the handle and
// the App must outlive the environment and every copy of it. The other values are copied out of
// the App here and do not follow later changes.
WindowEnvironment window_environment_for(AppHandle& handle, App& app) {
  WindowEnvironment environment;
  // Shorthand for filling the local struct. No callback may capture this pointer, as it dangles
  // once the environment is returned.
  auto* services = &environment;
  services->shell = &handle.shell();
  services->title = handle.identity().product_name;
  services->webview_data_directory = app.webview_data_folder;
  services->webview_browser_arguments = app.browser_arguments;
  services->beta = app.edition == kBetaEdition;
  services->browser_mode = app.local_workspace;
  services->website_address = website_address(app);
  // A pointer, so that windows made from different copies of the environment draw their numbers
  // from one counter.
  services->window_counter = &app.next_window_number;
  services->install_window_event_handler = [&handle](const std::string& window) {
    // The window's name is captured by value because the handler outlives the call that installs
    // it.
    handle.shell().set_window_event_handler(window, [&handle, window](shell::WindowEvent& event) {
      using Kind = shell::WindowEvent::Kind;
      // A popup placed for the old bounds would float beside its anchor.
      const bool resized = event.kind == Kind::resized || event.kind == Kind::scale_changed;
      // The popup closes before the event is passed on, and the tabs are laid out after it. A
      // scale change counts as a resize and does all three; a plain move closes the popup with
      // "moved" and leaves the tabs as they are.
      if (resized) popup::close_popup(handle, window, "resized");
      if (event.kind == Kind::moved) popup::close_popup(handle, window, "moved");
      on_main_window_event(handle, window, event);
      if (resized) browser::layout_window_tabs(handle, window);
    });
  };
  services->lay_out_window = [&handle](const std::string& window) { browser::layout_window(handle, window); };
  services->tab_area = [&handle](const std::string& window) { return browser::tab_area(handle, window); };
  services->desktop_shell_css = desktop_shell_init_script;
  // Callbacks take their own copy of this string, so they do not depend on the struct it came
  // from.
  const std::string website = services->website_address;
  services->open_external_address = [&handle, website](const std::string&, const std::string& url) {
    // Sign-out is handed over as a callback, to be run only if the address turns out to call for
    // it.
    return browser::open_external_address(handle, website, url, [&handle] { start_site_sign_out(handle); });
  };
  services->on_hosted_navigation = [&handle, website](const std::string& tab, const std::string& url) {
    browser::on_hosted_navigation(handle, website, tab, url);
  };
  services->report_tab_address = [&handle](const std::string& tab, const shell::PageLoad& load) {
    browser::report_tab_address(handle, tab, load);
  };
  services->attach_tab_keys = [&handle](const std::string& tab, shell::WebViewSettings& settings) {
    browser::attach_tab_keys(handle, tab, settings);
  };
  services->report_site_title = [&handle](const std::string& tab, const std::string& title) {
    browser::report_site_title(handle, tab, title);
  };
  services->register_app_file_serving = [&handle, website = services->website_address](const std::string& tab) -> shell::Status {
    auto record = [&handle](Json status) {
      // The status is dropped when there is no App to hold it.
      if (auto app = handle.app()) app->desktop_ui.set(std::move(status));
    };
    auto address = parse_url(website);
    // An address that cannot be parsed is both recorded, so the desktop UI state shows the
    // refusal, and returned to the caller.
    if (!address) {
      shell::Status refused = std::unexpected("The website address is not valid.");
      record(app_files_status(refused, builtin_app_files().versioned));
      return refused;
    }
    // Only the origin is passed, so a path in the website address plays no part in which requests
    // match. Returning success below means that interception was requested; its own status arrives
    // through record.
    intercept_app_files(handle.shell(), tab, address->origin(), record);
    return {};
  };
  // A new window is made with the same services, save this one.
  services->new_window_body = [&handle, base = environment](const std::string& from, const std::string& label,
                                                             std::vector<Json> records) {
    // The copy in base was taken before this member was assigned, so its new_window_body is empty.
    // A service assigned to the environment after this point would be missing from windows opened
    // this way.
    return browser::new_browser_window(handle, base, from, label, std::move(records));
  };
  return environment;
}

// Each callback that needs the environment captures a copy, so the argument need not outlive this
// call.
SetupServices setup_services_for(const WindowEnvironment& environment) {
  SetupServices services;
  services.create_main_window = [environment](AppHandle&, const std::string& label, const Json& bounds) -> shell::Status {
    // JSON null means no saved bounds and becomes nullopt; any other value is passed on unchanged.
    // On success the created value is dropped, since a Status carries only an error.
    auto created = create_main_window(environment, label, bounds.is_null() ? std::nullopt : std::optional<Json>(bounds));
    if (!created) return std::unexpected(created.error());
    return {};
  };
  services.open_first_tab = [environment](AppHandle& handle, const std::string& label, const Json& saved_state) {
    browser::open_first_tab(handle, environment, label, saved_state);
  };
  services.ensure_popup_window = popup::prepare_popup_windows;
  services.prepare_popup_windows = popup::prepare_popup_windows;
  services.spawn_update_loop = start_update_loop;
  services.show_games_view = [](AppHandle& handle, bool show) { show_games_view(handle, show); };
  services.play_games = [](AppHandle& handle) { play_games(handle); };
  // Renews or clears a saved Games sign-in once; the outcome is not needed.
  services.start_games_session_check = [](AppHandle& handle) {
    auto app = handle.app();
    if (!app) return;
    // The thread takes its own copy of the games pointer and neither the App nor the handle, since
    // it is detached and nothing waits for it.
    auto check = [games = app->games] {
      ignore_failure(games->sign_in->check_session(), "the sign-in's own state holds the outcome");
    };
    ignore_failure(start_detached_thread(std::nullopt, check),
                   "without the thread the saved sign-in is checked at the next start");
  };
  return services;
}

void connect_games(AppHandle& handle, App& app) {
  set_room_events(*app.room, [&handle](const Json& state) { handle.shell().emit_to_all("room", state); });
  // Where the window layer sees the screen, the player's window is found
  // there and kept over the stage; elsewhere the player places it itself.
  // What of that the screen does not allow, the room tells the person.
  if (auto* screen = dynamic_cast<shell::ScreenWindows*>(&handle.shell())) {
    // A shell without ScreenWindows skips this block. One that has it may still offer no player
    // windows; the note is set in either case, so the room can explain what is lacking.
    if (auto windows = screen->player_windows()) set_room_windows(*app.room, std::move(windows));
    set_room_window_note(*app.room, screen->player_window_note());
  }
  // Games signs in through the site of the main-site tab.
  browser::connect_hosted_site(handle, app);
}

void connect_release_access(AppHandle& handle, App& app) {
  // Without delivery or its running releases there is nothing to listen to, and no origin headers
  // are set here.
  if (!app.delivery || !app.delivery->running_releases) return;
  auto& served = *app.delivery->running_releases;
  // The callback is replaced under the mutex of the object that owns it, so that another thread
  // holding the same mutex never meets it half assigned.
  std::lock_guard guard(served.mutex);
  served.on_access_changed = [&handle](std::vector<delivery::ReleaseAccess> access) {
    std::vector<shell::OriginHeader> headers;
    for (auto& release : access) {
      // One header per release: its origin, the fixed key header name, then its key. Two releases
      // give two entries and none gives an empty list; the list is built anew at each change,
      // never added to.
      headers.push_back({std::move(release.origin), std::string(delivery::kReleaseKeyHeader), std::move(release.key)});
    }
    handle.shell().set_origin_headers(std::move(headers));
  };
}

// The routes of the local applications that other subsystems answer, as
// they exist in this build: the application files built into the program
// (Chat, Agents, Canvas) come from their own table.
LocalAppPlugins local_app_plugins() {
  LocalAppPlugins plugins;
  plugins.app_files = [](std::string_view path) -> std::optional<HttpResponse> {
    const EmbeddedAppFile* file = find_app_file(builtin_app_files().local_apps, path);
    // An empty result means that the path is not one of these files, which leaves the answer to
    // the router.
    if (!file) return std::nullopt;
    return no_store_response(200, file->content_type, std::string(file->body));
  };
  return plugins;
}

LocalAppRouters local_app_routers() {
  LocalAppRouters routers;
  // The plugin table is built once, when the routers are made, and kept inside this callback for
  // all later requests.
  routers.memory = [plugins = local_app_plugins()](const LocalServices& services, const shell::SchemeRequest& request) {
    return serve_local_app_request(services, request, plugins);
  };
  routers.corvana = [](const std::shared_ptr<CorvanaServices>& services, const shell::SchemeRequest& request) {
    return corvana::serve_corvana_request(*services, request);
  };
  routers.devices = [](const std::shared_ptr<DevicesServices>& services, const shell::SchemeRequest& request) {
    // Repacks the shell's request into the four fields, in order, that the devices route takes.
    return devices::serve_devices_request(*services, {request.method, request.url, request.body, request.headers});
  };
  return routers;
}

// Copies the App's service members as they stand at the call; one the App lacks is carried over
// empty.
LocalServices local_services_of(const App& app) {
  LocalServices services;
  services.memory = app.local_memory;
  services.agents = app.agents_store;
  services.chat = app.chat;
  services.devices_store = app.devices_store;
  services.corvana = app.corvana_services;
  services.devices = app.devices_services;
  return services;
}

void register_shell_handlers(AppHandle& handle, const AppContext& context, const WindowEnvironment& environment) {
  auto& shell = handle.shell();
  shell.set_run_event_handler([&handle](shell::RunEvent& event) { browser::on_run_event(handle, event); });
  // The shell and popup pages come from the files built into the program.
  register_shell_files(shell, *context.shell_files, context.config->security_policy);
  // A store the local workspace lacks (no profile) stays absent, and its
  // application's tabs hear that it is not available.
  register_scheme_handlers(
      shell,
      [&handle] {
        // Looked up for each request, not captured, so a request that arrives while there is no
        // App gets empty services.
        auto app = handle.app();
        return app ? local_services_of(*app) : LocalServices{};
      },
      local_app_routers());
  CommandBodies bodies;
  plug_desktop_commands(bodies);
  // The browser commands take the environment too, because they open windows and tabs with it.
  browser::plug_browser_commands(bodies, handle, environment);
  plug_update_commands(bodies, handle);
  plug_games_commands(bodies, handle);
  // Must come after all the plug calls: the bodies are moved into the dispatcher here, so a
  // command plugged in later would never reach it.
  install_command_handler(shell, context.permissions, CommandDispatcher(shell, std::move(bodies), detached_task_runner()));
}

}  // namespace elvast
