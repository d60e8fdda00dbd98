#pragma once
// The tab area of a main window and which of its tab web views is seen: all
// tabs of a window share the rectangle below and right of the chrome, and at
// most the one the window's shown view names is visible.
#include <string>

#include "app/app.h"
#include "shell/window_shell.h"

namespace elvast::browser {

// The tab area in physical pixels: the chrome inset scaled and rounded (halves
// away from zero), never beyond the window's inner size.
shell::Result<shell::PhysicalRect> tab_area(AppHandle& handle, const std::string& window);
// Pure form of the rule above, for a known size, scale and inset.
shell::PhysicalRect tab_area_of(shell::PhysicalSize inner, double scale, ChromeInset inset);

// Stores the window's shown view and applies the layout.
void set_shown_view(AppHandle& handle, const std::string& window, const ShownView& view);
// Shows and focuses the shown tab (or the shell page) and hides the others;
// every tab stays hidden while the window has a modal open.
void apply_tab_layout(AppHandle& handle, const std::string& window);
// Gives every tab web view of the window the tab area, shown or not.
void layout_window_tabs(AppHandle& handle, const std::string& window);
// The shell page over the whole window, then the tabs in their area.
void layout_window(AppHandle& handle, const std::string& window);

}  // namespace elvast::browser
