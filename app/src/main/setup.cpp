/*
 * Opens the program's windows at start through the callbacks in SetupServices. With a local
 * workspace, the main window comes back with its saved bounds and tabs, followed by the extra
 * windows of the last run; without one, a single window with a native menu shows the games view.
 * The App is registered with the handle before either path, and the update loop starts only after
 * the path has succeeded.
 */
#include "main/setup.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "app/main_window_events.h"
#include "app/saved_windows.h"
#include "commands/tab_labels.h"
#include "core/try.h"

namespace elvast {
namespace {

// n of a saved label "win-<n>" ("+" may lead, nothing else but digits, 64 bits).
std::optional<std::uint64_t> saved_window_number(std::string_view label) {
  // "win-7" and "win-+7" both give 7; "win-", "win-7a" and "win--1" give none, and so does a
  // number too large for 64 bits.
  if (!label.starts_with("win-")) return std::nullopt;
  std::string_view digits = label.substr(4);
  // from_chars accepts no leading plus, so one is removed by hand; a second one still fails.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// Saved state may have any shape, so each level's type is checked before it is used. An empty tabs
// array counts as no tabs.
bool has_tabs(const Json& state) {
  if (!state.is_object()) return false;
  const auto session = state.find("session");
  if (session == state.end() || !session->is_object()) return false;
  const auto tabs = session->find("tabs");
  return tabs != session->end() && tabs->is_array() && !tabs->empty();
}

// Reopens the extra windows saved when the program last ran, in byte order of
// their labels, and moves the window counter past every saved number.
void reopen_saved_windows(AppHandle& handle, App& app, const SetupServices& services, const Json& document) {
  std::vector<std::string> labels;
  for (const auto& [label, state] : document["windows"].items()) labels.push_back(label);
  // Byte order puts "win-10" before "win-2".
  std::sort(labels.begin(), labels.end());
  std::uint64_t next = 2;
  for (const auto& label : labels) {
    const auto number = saved_window_number(label);
    if (!number) continue;
    // Counted before the checks below, so a window that is not reopened still keeps its number
    // from being given out again: win-2 and win-10 make the next number 11. The largest 64-bit
    // value is left out because adding one would wrap to 0.
    if (*number < std::numeric_limits<std::uint64_t>::max()) next = std::max(next, *number + 1);
    if (!is_main_window_label(label) || handle.shell().has_window(label)) continue;
    const Json& state = document["windows"][label];
    if (!has_tabs(state)) {
      ignore_failure(forget_saved_window(app, label),
                     "a window with no tabs is not opened; a stale entry only costs this look again");
      continue;
    }
    // Reading a missing key of a const Json is undefined, hence the contains check; null stands
    // for no saved bounds.
    const Json bounds = state.contains("bounds") ? state["bounds"] : Json(nullptr);
    // A window that cannot be created is passed over and its saved entry stays; the remaining ones
    // still open.
    if (!services.create_main_window(handle, label, bounds)) continue;
    if (services.open_first_tab) services.open_first_tab(handle, label, state);
    if (services.prepare_popup_windows) services.prepare_popup_windows(handle, label);
  }
  app.next_window_number.exchange(next);
}

std::expected<void, std::string> open_desktop_shell(AppHandle& handle, App& app, const SetupServices& services) {
  const Json document = load_saved_tabs(app.data_folder);
  const Json& windows = document["windows"];
  const Json main = windows.contains("main") ? windows["main"] : Json(nullptr);
  const Json bounds = main.is_object() && main.contains("bounds") ? main["bounds"] : Json(nullptr);
  // Unlike an extra window, a main window that fails ends the start.
  if (auto created = services.create_main_window(handle, "main", bounds); !created) {
    return std::unexpected(created.error());
  }
  if (services.open_first_tab) services.open_first_tab(handle, "main", main);
  if (services.ensure_popup_window) services.ensure_popup_window(handle, "main");
  reopen_saved_windows(handle, app, services, document);
  return {};
}

std::expected<void, std::string> open_games_window(AppHandle& handle, const StartOptions& options,
                                                   const SetupServices& services) {
  auto& shell = handle.shell();
  if (auto menu = shell.set_app_menu(native_menu()); !menu) return std::unexpected(menu.error());
  // The handler keeps its own copy of play_games but only a reference to the handle, which must
  // therefore live as long as the handler can be called.
  shell.set_menu_handler([&handle, play = services.play_games](const std::string& item) { on_menu_event(handle, item, play); });
  if (auto created = services.create_main_window(handle, "main", Json(nullptr)); !created) {
    return std::unexpected(created.error());
  }
  if (services.show_games_view) services.show_games_view(handle, options.open_games);
  return {};
}

}  // namespace

std::expected<void, std::string> setup_app(AppHandle& handle, const StartOptions& options, std::shared_ptr<App> app,
                                           const SetupServices& services) {
  // Checked before the App is registered, so this refusal leaves the handle untouched. The other
  // callbacks tested in this file may be empty, and their step is then skipped.
  if (!services.create_main_window) return std::unexpected("The main window cannot be opened in this build.");
  handle.register_app(app);
  if (services.start_games_session_check) services.start_games_session_check(handle);
  auto opened = app->local_workspace ? open_desktop_shell(handle, *app, services)
                                     : open_games_window(handle, options, services);
  if (!opened) return opened;
  if (services.spawn_update_loop) services.spawn_update_loop(handle, app->first_update_delay);
  return {};
}

}  // namespace elvast
