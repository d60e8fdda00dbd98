/*
 * Works out the rectangle that a window's tabs share and which one of them is seen. Placement and
 * visibility are separate passes: layout_window sets bounds even for hidden tabs, so a tab is
 * already in place when apply_tab_layout shows it. The latter derives everything from the stored
 * view and modal state, so callers change that state first and then call it.
 */
#include "browser/tab_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/main_window_events.h"
#include "browser/browser_views.h"
#include "commands/main_window.h"
#include "core/try.h"
#include "room/room.h"

namespace elvast::browser {
namespace {

// round(value × scale), halves away from zero, within 0 … limit; NaN gives 0.
std::uint32_t scaled_edge(double value, double scale, std::uint32_t limit) {
  const double scaled = std::round(value * scale);
  // This test must come before the clamp, which lets NaN through, and converting NaN to an integer
  // is undefined.
  if (std::isnan(scaled)) return 0;
  // Brings the value into the 32-bit range before the cast, as converting a double outside it is
  // undefined too; -3 becomes 0.
  const double clamped = std::clamp(scaled, 0.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return std::min(static_cast<std::uint32_t>(clamped), limit);
}

// Either is enough: the program-wide flag hides the tabs of every window, an entry in the set
// those of its own.
bool tabs_hidden(App& app, const std::string& window) {
  if (app.browser.modal_open) return true;
  return app.browser.modal_windows.with([&](const auto& windows) { return windows.contains(window); });
}

ShownView shown_view(App& app, const std::string& window) {
  return app.browser.shown_views.with([&](const auto& views) {
    auto found = views.find(window);
    return found == views.end() ? ShownView::shell_page() : found->second;
  });
}

}  // namespace

// With an inner size of 1200 × 800, scale 1.5, top 41 and left 0, the top edge is 61.5, rounded to
// 62, and the area is 1200 × 738 at (0, 62). Neither edge exceeds the inner size, so the unsigned
// subtractions cannot wrap; an inset larger than the window gives an empty area.
shell::PhysicalRect tab_area_of(shell::PhysicalSize inner, double scale, ChromeInset inset) {
  const std::uint32_t y = scaled_edge(inset.top, scale, inner.height);
  const std::uint32_t x = scaled_edge(inset.left, scale, inner.width);
  return {{static_cast<std::int32_t>(std::min<std::uint32_t>(x, std::numeric_limits<std::int32_t>::max())),
           static_cast<std::int32_t>(std::min<std::uint32_t>(y, std::numeric_limits<std::int32_t>::max()))},
          {inner.width - x, inner.height - y}};
}

shell::Result<shell::PhysicalRect> tab_area(AppHandle& handle, const std::string& window) {
  auto& shell = handle.shell();
  if (!shell.has_window(window)) return std::unexpected(std::string("The window is not open."));
  auto inner = shell.inner_size(window);
  if (!inner) return std::unexpected(inner.error());
  // A scale that cannot be read counts as 1, so the tabs still get an area.
  const double scale = shell.scale_factor(window).value_or(1.0);
  auto app = handle.app();
  return tab_area_of(*inner, scale, app ? chrome_inset(*app, window) : ChromeInset{});
}

void set_shown_view(AppHandle& handle, const std::string& window, const ShownView& view) {
  if (auto app = handle.app()) app->browser.shown_views.with([&](auto& views) { views[window] = view; });
  apply_tab_layout(handle, window);
}

void apply_tab_layout(AppHandle& handle, const std::string& window) {
  auto app = handle.app();
  if (!app) return;
  auto& shell = handle.shell();
  const bool hidden = tabs_hidden(*app, window);
  const ShownView view = shown_view(*app, window);
  const auto shown_label = shown_view_label(view);
  // False for a modal as well as for a view that names no tab; both hide every tab in the loop
  // below.
  const bool tab_shown = !hidden && shown_label.has_value();
  for (const auto& label : window_tab_webviews(shell, window)) {
    if (tab_shown && label == *shown_label) {
      ignore_failure(shell.show_webview(label), "a tab closed meanwhile has nothing to show");
      ignore_failure(shell.focus_webview(label), "focus is a courtesy; the tab shows either way");
    } else {
      ignore_failure(shell.hide_webview(label), "a tab closed meanwhile is hidden already");
    }
  }
  // Moves the focus off the hidden tabs, so that typing reaches the shell page and its modal.
  if (!tab_shown) {
    const std::string shell_page = shell_webview_label(window);
    if (shell.has_webview(shell_page)) ignore_failure(shell.focus_webview(shell_page), "focus is a courtesy");
  }
  // Only the main window's view decides this, and `hidden` is left out on purpose of the state: a
  // modal over the games view still counts as shown.
  if (window == "main" && app->room) {
    set_room_host_shown(*app->room, view.kind == ShownView::Kind::shell && view.games);
  }
}

void layout_window_tabs(AppHandle& handle, const std::string& window) {
  // If the window is closed or its size unknown, the tabs keep their bounds.
  auto area = tab_area(handle, window);
  if (!area) return;
  auto& shell = handle.shell();
  for (const auto& label : window_tab_webviews(shell, window)) {
    ignore_failure(shell.set_webview_bounds(label, *area), "a tab closed meanwhile has nothing to lay out");
  }
}

void layout_window(AppHandle& handle, const std::string& window) {
  layout_window_webviews(handle, window);
  if (auto app = handle.app(); app && app->local_workspace) layout_window_tabs(handle, window);
}

}  // namespace elvast::browser
