#pragma once
// The web views of main-site tabs: "elvast" in the classic window and
// "elvast-tab-<n>" in the browser windows.
#include <expected>
#include <string>

#include "commands/window_environment.h"

namespace elvast {

// The height of the classic window's top strip, in logical pixels.
inline constexpr double kClassicTopStrip = 44;

// Opens the tab's web view in the window at `url`, with the application's
// web view settings and handlers, placed in the window's tab area. Succeeds
// without change when the tab is already open; fails with "The window is not
// open." or the failure's text.
std::expected<void, std::string> open_tab_webview(const WindowEnvironment& environment, const std::string& window_label,
                                                  const std::string& tab_label, const std::string& url);

// Where a classic window puts its tab: below the top strip of round(scale ×
// 44) device pixels (never more than the window's height), full width.
shell::PhysicalRect classic_tab_rect(shell::PhysicalSize inner_size, double scale_factor);

}  // namespace elvast
