#pragma once
// The native side of a main window ("main" or "win-<n>"): its window events,
// the layout of its web views, the native menu of the plain Games window, the
// quit sequence and the bounds it saves.
#include <functional>
#include <string>

#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast {

class AppHandle;

// The window-event handler that every main window gets, with its label.
void on_main_window_event(AppHandle& handle, const std::string& window_label, shell::WindowEvent& event);

// Places the shell web view over the whole window and, in the plain Games
// window, the tab web views below the 44-pixel top strip.
void layout_window_webviews(AppHandle& handle, const std::string& window_label);

// The native menu of the plain Games window, and what its items do; `play`
// starts a play (it lives with the Games commands).
std::vector<shell::MenuItem> native_menu();
void on_menu_event(AppHandle& handle, const std::string& item_id, const std::function<void(AppHandle&)>& play = {});

// Shows the Games page (true) or the main-site tab (false) in the main
// window, tells the room whether the player may show, and sends `tab` to the
// shell page; in the browser chrome it only asks the shell page to open its
// Games or workspace tab.
void show_games_view(AppHandle& handle, bool show);

// Hides the first main-site tab, or shows and focuses it again unless the
// single-window shell has a modal open.
void set_hosted_tab_visibility(AppHandle& handle, bool hide);

// Hands the main window's client position and minimised state to the room.
void sync_room_with_main_window(AppHandle& handle);

// Sets `quitting` once and asks the application to exit with 0; a second
// call while the first runs does nothing.
void quit_app(AppHandle& handle);
// Starts the quit sequence on a thread of its own.
void start_quit_thread(AppHandle& handle);

// Asks every page to open the update view.
void open_update_view(AppHandle& handle);

// {x, y, width, height} in logical pixels (outer position, inner size), each a
// number or null when not finite; null when the window cannot be read.
Json window_bounds_json(const shell::WindowShell& shell, const std::string& window_label);

}  // namespace elvast
