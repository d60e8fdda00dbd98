/*
 * Finds tab web views by building or testing their labels, and sends events to the shell pages of
 * the windows. A label is a kind prefix followed by the tab id, so a tab can be found from its id
 * alone by trying each prefix. Which tab a window shows comes from the App's `shown_views`, while
 * which web views exist is asked of the shell on each call. An event about a tab goes from the tab
 * id to its web view, from there to the window, and so to that window's shell page.
 */
#include "browser/browser_views.h"

#include <algorithm>
#include <set>

#include "browser/first_tab.h"
#include "commands/main_window.h"
#include "commands/tab_labels.h"
#include "core/try.h"

namespace elvast::browser {
namespace {

// The order is the lookup order of `find_tab_webview`. A new kind needs its prefix both here and
// in `prefix_of`, or its tabs can be shown but not found.
constexpr std::string_view kTabPrefixes[] = {"site-", "elvast-", "memory-", "devices-", "corvana-"};

std::string_view prefix_of(ShownView::Kind kind) {
  switch (kind) {
    case ShownView::Kind::site: return "site-";
    case ShownView::Kind::hosted: return "elvast-";
    case ShownView::Kind::memory: return "memory-";
    case ShownView::Kind::devices: return "devices-";
    case ShownView::Kind::corvana: return "corvana-";
    case ShownView::Kind::shell: break;
  }
  return {};
}

}  // namespace

// For `tab-1` this asks for `site-tab-1`, then `elvast-tab-1` and so on; the first label the shell
// knows wins.
std::optional<std::string> find_tab_webview(const shell::WindowShell& shell, const std::string& tab) {
  if (!is_tab_id(tab)) return std::nullopt;
  for (auto prefix : kTabPrefixes) {
    std::string label = std::string(prefix) + tab;
    if (shell.has_webview(label)) return label;
  }
  return std::nullopt;
}

std::vector<std::string> window_tab_webviews(const shell::WindowShell& shell, const std::string& window) {
  std::vector<std::string> tabs;
  if (!shell.has_window(window)) return tabs;
  for (auto& label : shell.webview_labels_of(window)) {
    if (is_tab_label(label)) tabs.push_back(std::move(label));
  }
  return tabs;
}

std::vector<std::string> list_webviews(const shell::WindowShell& shell) {
  std::vector<std::string> shells;
  for (auto& label : shell.webview_labels()) {
    if (window_of_shell_label(label)) shells.push_back(std::move(label));
  }
  return shells;
}

// The shown labels are gathered first, so no shell call runs inside the `with` callback. Without
// an App the set stays empty and the shell's order is kept.
std::vector<std::string> hosted_tab_webviews(AppHandle& handle) {
  std::set<std::string> shown;
  if (auto app = handle.app()) {
    app->browser.shown_views.with([&](const auto& views) {
      for (const auto& [window, view] : views) {
        if (view.kind == ShownView::Kind::hosted) shown.insert("elvast-" + view.tab);
      }
    });
  }
  std::vector<std::string> hosted;
  for (auto& label : handle.shell().webview_labels()) {
    if (label == "elvast" || is_main_site_tab_label(label)) hosted.push_back(std::move(label));
  }
  // Stable, so both groups keep the shell's order: with `elvast`, `elvast-tab-1` and
  // `elvast-tab-2` open and tab-2 shown, the result is `elvast-tab-2`, `elvast`, `elvast-tab-1`.
  // The bare `elvast` never counts as shown, since the set's entries begin with `elvast-`.
  std::stable_partition(hosted.begin(), hosted.end(), [&](const std::string& label) { return shown.contains(label); });
  return hosted;
}

std::optional<std::string> first_hosted_tab_webview(AppHandle& handle) {
  auto hosted = hosted_tab_webviews(handle);
  if (hosted.empty()) return std::nullopt;
  return hosted.front();
}

std::vector<std::string> local_app_tab_webviews(const shell::WindowShell& shell) {
  std::vector<std::string> tabs;
  for (auto& label : shell.webview_labels()) {
    if (is_local_app_tab_label(label)) tabs.push_back(std::move(label));
  }
  return tabs;
}

void emit_to_all_webviews(shell::WindowShell& shell, const std::string& event, const Json& payload) {
  // Each page gets its own send; one that is gone does not stop the others.
  for (const auto& label : list_webviews(shell)) {
    ignore_failure(shell.emit(label, event, payload), "one page that is gone does not stop the others");
  }
}

void emit_to_tab_shell(AppHandle& handle, const std::string& tab, const std::string& event, const Json& payload) {
  auto& shell = handle.shell();
  auto webview = find_tab_webview(shell, tab);
  // The tab may close between the two lookups; then there is no window either, and the event goes
  // to all shell pages as for an unknown tab.
  std::optional<std::string> window = webview ? shell.window_of_webview(*webview) : std::nullopt;
  if (!window) return emit_to_all_webviews(shell, event, payload);
  auto app = handle.app();
  // True means the event was kept for later delivery, so sending it here as well would give it to
  // the page twice.
  if (app && hold_until_first_tab_taken(*app, *window, event, payload)) return;
  ignore_failure(shell.emit(shell_webview_label(*window), event, payload),
                 "a shell page that is gone has nobody to tell");
}

ChromeInset chrome_inset(App& app, const std::string& window) {
  return app.browser.chrome_insets.with([&](const auto& insets) {
    auto found = insets.find(window);
    return found == insets.end() ? ChromeInset{} : found->second;
  });
}

void reset_shown_views(App& app, const ShownView& view) {
  // Matching entries are overwritten, not erased, so each window keeps its record; more than one
  // window may match.
  app.browser.shown_views.with([&](auto& views) {
    for (auto& [window, shown] : views) {
      if (shown == view) shown = ShownView::shell_page();
    }
  });
}

std::optional<std::string> shown_view_label(const ShownView& view) {
  // Checked first because `prefix_of` is empty for the shell page, which would leave a bare tab id
  // as the label.
  if (view.kind == ShownView::Kind::shell) return std::nullopt;
  return std::string(prefix_of(view.kind)) + view.tab;
}

}  // namespace elvast::browser
