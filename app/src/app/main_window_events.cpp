#include "app/main_window_events.h"

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/app_info.h"
#include "app/saved_bounds.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/try.h"
#include "room/room.h"
#include "shell/player_windows.h"
#include "threads/clock.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

// The height of the plain Games window's top strip, in logical pixels.
constexpr double kTopStripHeight = 44;
constexpr std::chrono::seconds kLeaveLimit{15};
constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kShellWebview = "shell";
constexpr std::string_view kMainSiteTab = "elvast";
constexpr std::chrono::seconds kTabSaveLimit{3};
constexpr std::chrono::milliseconds kTabSaveStep{50};
// Saves at once what the shell page would save a moment later; true while a save is under way.
constexpr std::string_view kSaveTabsNow = "window.ElvastBrowser?.saveBeforeQuit?.() === true";

// Tab web views are labelled with their kind's prefix and the tab id.
bool is_tab_webview_label(const std::string& label) {
  for (std::string_view prefix : {"site-", "elvast-", "memory-", "devices-", "corvana-"}) {
    if (label.starts_with(prefix) && std::string_view(label).substr(prefix.size()).starts_with("tab-")) return true;
  }
  return false;
}

void on_close_requested(AppHandle& handle, const std::string& window_label, shell::WindowEvent& event) {
  auto app = handle.app();
  if (!app || app->quitting) return;
  if (app->local_workspace) {
    // The shell page decides: it checks for unsaved work, saves its state and
    // then closes the window itself.
    event.close_prevented = true;
    ignore_failure(handle.shell().emit(shell_webview_label(window_label), "browser-close-request", Json(nullptr)),
                   "a page that is gone cannot ask about unsaved work; the window stays until asked again");
    return;
  }
  // The plain Games window closes at once while no game runs; otherwise the
  // quit sequence leaves the room first.
  if (room_phase(*app->room) == RoomPhase::idle) return;
  event.close_prevented = true;
  start_quit_thread(handle);
}

void start_leave_thread(AppHandle& handle) {
  auto leave = [&handle] {
    if (auto app = handle.app()) {
      ignore_failure(leave_room(*app->room, kLeaveLimit), "the room's own state shows whether leaving finished");
    }
  };
  ignore_failure(start_detached_thread(std::nullopt, leave),
                 "without the thread the room stays; the person can leave again");
}

std::optional<std::string> first_main_site_tab(const shell::WindowShell& shell) {
  for (auto& label : shell.webview_labels()) {
    if (label == kMainSiteTab || is_main_site_tab_label(label)) return std::move(label);
  }
  return std::nullopt;
}

// Whether the shell page still saves its tabs; a page that does not answer
// within `limit` counts as done, as the quit must not hang on it.
bool still_saving_tabs(shell::WindowShell& shell, const std::string& page, std::chrono::milliseconds limit) {
  const auto text = shell.evaluate_and_wait(page, std::string(kSaveTabsNow), limit);
  return text && *text == "true";
}

// A shell page saves a changed tab session a moment after the change; a quit
// within that moment would bring the tabs back as they were before it. Each
// window's page saves at once, and the quit waits for it, a few seconds at most.
void save_tab_sessions(shell::WindowShell& shell, Clock& clock) {
  const auto until = clock.now() + kTabSaveLimit;
  const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(until - clock.now()); };
  for (const auto& page : shell.webview_labels()) {
    if (!window_of_shell_label(page)) continue;
    while (left().count() > 0 && still_saving_tabs(shell, page, left())) clock.sleep_for(kTabSaveStep);
  }
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

void on_main_window_event(AppHandle& handle, const std::string& window_label, shell::WindowEvent& event) {
  using Kind = shell::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::resized:
    case Kind::scale_changed:
      layout_window_webviews(handle, window_label);
      remember_window_bounds(handle, window_label);
      return;
    case Kind::close_requested:
      on_close_requested(handle, window_label, event);
      return;
    case Kind::moved:
      if (window_label == kMainWindow) sync_room_with_main_window(handle);
      remember_window_bounds(handle, window_label);
      return;
    case Kind::focused:
      if (window_label == kMainWindow) sync_room_with_main_window(handle);
      return;
    case Kind::destroyed:
      return;
  }
}

void layout_window_webviews(AppHandle& handle, const std::string& window_label) {
  auto& shell = handle.shell();
  const std::string shell_view = shell_webview_label(window_label);
  if (!shell.has_window(window_label) || !shell.has_webview(shell_view)) return;
  const auto size = shell.inner_size(window_label);
  const auto scale = shell.scale_factor(window_label);
  if (!size || !scale) return;
  ignore_failure(shell.set_webview_bounds(shell_view, {{0, 0}, *size}),
                 "a view closed meanwhile has nothing to lay out");
  auto app = handle.app();
  if (!app || app->local_workspace) return;
  // Halves round away from zero, as std::lround does.
  const long strip = std::clamp<long>(std::lround(kTopStripHeight * *scale), 0, static_cast<long>(size->height));
  const auto top = static_cast<std::uint32_t>(strip);
  for (const auto& label : shell.webview_labels_of(window_label)) {
    if (!is_tab_webview_label(label)) continue;
    ignore_failure(
        shell.set_webview_bounds(label, {{0, static_cast<std::int32_t>(top)}, {size->width, size->height - top}}),
        "a tab closed meanwhile has nothing to lay out");
  }
  if (window_label == kMainWindow) sync_room_with_main_window(handle);
}

void sync_room_with_main_window(AppHandle& handle) {
  auto app = handle.app();
  auto& shell = handle.shell();
  const std::string main(kMainWindow);
  if (!app || !app->room || !shell.has_window(main)) return;
  const auto origin = shell.inner_position(main).value_or(shell::PhysicalPosition{});
  const bool minimized = shell.is_minimized(main).value_or(false);
  // A layer that sees the screen names the window the player's belongs to.
  const auto* screen = dynamic_cast<const shell::ScreenWindows*>(&shell);
  follow_main_window(*app->room, screen ? screen->native_window(main) : 0, origin.x, origin.y, minimized);
}

void show_games_view(AppHandle& handle, bool show) {
  auto app = handle.app();
  if (!app) return;
  auto& shell = handle.shell();
  const std::string shell_view(kShellWebview);
  if (app->local_workspace) {
    ignore_failure(shell.emit(shell_view, show ? "open-games" : "open-workspace", Json(nullptr)),
                   "a shell page that is gone has nothing to switch");
    return;
  }
  app->games_view = show;
  set_hosted_tab_visibility(handle, show);
  if (show) ignore_failure(shell.focus_webview(shell_view), "focus is a courtesy; the view shows either way");
  set_room_host_shown(*app->room, show);
  ignore_failure(shell.emit(shell_view, "tab", Json{{"tab", show ? "games" : "elvast"}}),
                 "a shell page that is gone has no tab strip to update");
}

void set_hosted_tab_visibility(AppHandle& handle, bool hide) {
  auto& shell = handle.shell();
  auto site = first_main_site_tab(shell);
  if (!site) return;
  auto app = handle.app();
  // A modal of the shell page stays above everything until it closes.
  if (hide || (app && app->browser.modal_open)) {
    ignore_failure(shell.hide_webview(*site), "a tab closed meanwhile is hidden already");
    return;
  }
  if (shell.show_webview(*site)) {
    ignore_failure(shell.focus_webview(*site), "focus is a courtesy; the tab shows either way");
  }
}

std::vector<shell::MenuItem> native_menu() {
  using Item = shell::MenuItem;
  const auto item = [](std::string id, std::string text) { return Item{Item::Kind::item, std::move(id), std::move(text), true, {}}; };
  const Item separator{Item::Kind::separator, "", "", true, {}};
  return {
      Item{Item::Kind::submenu, "", "Elvast", true,
           {item("home", "Home"), item("reload", "Reload"), separator, item("updates", "Check for updates\u2026"),
            separator, item("quit", "Quit")}},
      Item{Item::Kind::submenu, "", "Games", true,
           {item("games", "Games"), item("play", "Play Room"), item("leave", "Leave the room")}},
  };
}

void on_menu_event(AppHandle& handle, const std::string& item_id, const std::function<void(AppHandle&)>& play) {
  if (item_id == "updates") {
    handle.shell().emit_to_all("check-app-update", Json(nullptr));
  } else if (item_id == "quit") {
    start_quit_thread(handle);
  } else if (item_id == "games") {
    show_games_view(handle, true);
  } else if (item_id == "play") {
    show_games_view(handle, true);
    if (play) play(handle);
  } else if (item_id == "leave") {
    start_leave_thread(handle);
  } else if (item_id == "home") {
    if (auto site = first_main_site_tab(handle.shell()); site && handle.app()) {
      ignore_failure(handle.shell().navigate(*site, website_address(*handle.app())),
                     "a tab closed meanwhile has nowhere to go home");
    }
    show_games_view(handle, false);
  } else if (item_id == "reload") {
    if (auto site = first_main_site_tab(handle.shell())) {
      ignore_failure(handle.shell().reload(*site), "a tab closed meanwhile has nothing to reload");
    }
  }
}

void quit_app(AppHandle& handle) {
  // App is let go before the loop is told to end, so that the end of the
  // program, not this thread, is where it goes.
  if (auto app = handle.app()) {
    if (app->quitting.exchange(true)) return;
    // A popup still being made reaches the window shell that exiting ends.
    app->browser.popup_making.close();
    if (app->room) {
      ignore_failure(leave_room(*app->room, kLeaveLimit), "the program quits whether or not the player left in time");
    }
  }
  save_tab_sessions(handle.shell(), system_clock());
  handle.shell().exit(0);
}

void start_quit_thread(AppHandle& handle) {
  // Quitting waits for the room; without a thread of its own it waits here,
  // since a request to quit that is dropped leaves the person stuck.
  if (!start_detached_thread(std::nullopt, [&handle] { quit_app(handle); })) quit_app(handle);
}

void open_update_view(AppHandle& handle) {
  // The update dialog belongs to the Games page of the plain window.
  if (auto app = handle.app(); app && !app->local_workspace) show_games_view(handle, true);
  handle.shell().emit_to_all("open-app-update", Json(nullptr));
}

Json window_bounds_json(const shell::WindowShell& shell, const std::string& window_label) {
  const double scale = shell.scale_factor(window_label).value_or(1);
  const auto position = shell.outer_position(window_label);
  const auto size = shell.inner_size(window_label);
  if (!position || !size) return Json(nullptr);
  return Json{{"x", finite_or_null(position->x / scale)},
              {"y", finite_or_null(position->y / scale)},
              {"width", finite_or_null(size->width / scale)},
              {"height", finite_or_null(size->height / scale)}};
}

}  // namespace elvast
