#pragma once
// Browser windows of the shell: `main` at start-up and `win-<n>` after it,
// each with its shell web view showing the application's own `index.html`.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/window_environment.h"
#include "core/json.h"

namespace elvast {

inline constexpr shell::LogicalSize kDefaultWindowSize{1280, 860};
inline constexpr shell::LogicalSize kSmallestWindowSize{640, 560};

// "shell" for the window `main`, "shell-<window label>" for every other.
std::string shell_webview_label(const std::string& window_label);

// The saved size and position when all four numbers are in range (width
// 640..10000, height 480..10000, x and y strictly between -20000 and 20000);
// otherwise none, and the window gets the default size where the shell puts it.
struct WindowPlacement {
  shell::LogicalSize size;
  shell::LogicalPosition position;
};
std::optional<WindowPlacement> saved_window_placement(const std::optional<Json>& saved_bounds);

// The placement moved onto the screens present: onto the screen that holds
// most of it (the first, the primary, when none holds any of it, as for a
// window saved on a screen since unplugged), no larger than that screen's
// work area and wholly inside it. Without screens it is kept as it is.
WindowPlacement fit_to_screens(WindowPlacement placement, const std::vector<shell::LogicalRect>& screens);

// The saved bounds also say whether the window was maximised ("maximized"
// true): it then comes back maximised, and its size and place are the ones it
// is restored to.
// Opens the window with its shell web view (and, outside the browser mode,
// the main-site tab "elvast"), then attaches the window-event handler and lays
// the window out. Fails with the failure of the first step that failed.
std::expected<void, std::string> create_main_window(const WindowEnvironment& environment, const std::string& window_label,
                                                    const std::optional<Json>& saved_bounds);

// Opens the next window `win-<n>` from window `from_label`, handing it the
// tab records; answers its label. Outside the browser mode it fails with
// "Only the Beta browser opens more windows.".
std::expected<std::string, std::string> open_new_window(const WindowEnvironment& environment, const std::string& from_label,
                                                        std::vector<Json> records);

}  // namespace elvast
