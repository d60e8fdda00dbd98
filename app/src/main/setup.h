#pragma once
// The set-up step of the windowed process: registers App, starts the
// background work every windowed process has and opens the first windows.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/start_options.h"
#include "core/json.h"
#include "shell/window_shell.h"

namespace elvast {

// What set-up needs of the window, browser, Games and update subsystems. A
// service a subsystem has not provided yet is left empty and skipped, except
// the main window, without which set-up fails.
struct SetupServices {
  // Creates a main window with its shell web view, placed at the saved bounds
  // (an object, or null for none).
  std::function<shell::Status(AppHandle&, const std::string& label, const Json& bounds)> create_main_window;
  // Opens the view of the tab the window's page will show first, when the
  // program can tell which it is from the window's saved state (an object,
  // or null) and the launch target, so it loads beside the shell page.
  std::function<void(AppHandle&, const std::string& label, const Json& saved_state)> open_first_tab;
  std::function<void(AppHandle&, const std::string& label)> ensure_popup_window;
  std::function<void(AppHandle&, const std::string& label)> prepare_popup_windows;
  std::function<void(AppHandle&, bool show_games)> show_games_view;
  std::function<void(AppHandle&)> start_games_session_check;
  std::function<void(AppHandle&)> play_games;
  std::function<void(AppHandle&, std::chrono::seconds first_delay)> spawn_update_loop;
};

// Runs once on the event-loop thread with the App that start-up built; a
// failure ends the process with its sentence.
std::expected<void, std::string> setup_app(AppHandle& handle, const StartOptions& options, std::shared_ptr<App> app,
                                           const SetupServices& services);

}  // namespace elvast
