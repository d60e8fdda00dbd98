#pragma once
// Opening, moving, stepping and closing the tab web views of the five kinds.
// A tab's label is its kind's prefix and the tab id the shell page chose; the
// window that holds it is the shell's.
#include <expected>
#include <optional>
#include <string>

#include "app/app.h"
#include "browser/tab_events.h"
#include "commands/window_environment.h"

namespace elvast::browser {

using Outcome = std::expected<void, std::string>;

struct TabRequest {
  std::string window;
  std::string tab;
  std::optional<std::string> url;
  bool navigate = false;
};

std::string tab_label(TabKind kind, const std::string& tab);
ShownView shown_view_of(TabKind kind, const std::string& tab);

// Opens the tab's web view in the window, or moves the open one there (its
// page kept) and sends it to `url` when `navigate` is set.
Outcome open_tab(AppHandle& handle, const WindowEnvironment& environment, TabKind kind, const TabRequest& request);
// Moves an open tab web view into the window and places it in the tab area.
Outcome move_tab_into_window(AppHandle& handle, const std::string& window, const std::string& label);
// Closes the tab (a tab already gone is no error) and shows the shell page in
// every window that showed it.
Outcome close_tab(AppHandle& handle, TabKind kind, const std::string& tab);
// "back", "forward" or "reload".
Outcome step_tab_history(AppHandle& handle, const std::string& tab, const std::string& direction);

// The browser arguments of website tabs: a remote debugging port moves up by
// one, so the sites' pages never share the program's own debugging endpoint.
std::vector<std::string> site_browser_arguments(const std::vector<std::string>& arguments);

}  // namespace elvast::browser
