#pragma once
// Finding the browser's web views by label and sending events to the shell
// pages of the windows: the in-app browser keeps no web view of its own, so
// every list here is read from the shell when it is asked for.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/json.h"

namespace elvast::browser {

// The tab web view of a tab id, looked up as a website, main-site, Memory,
// Devices and Corvana tab in that order; none for an id of the wrong form.
std::optional<std::string> find_tab_webview(const shell::WindowShell& shell, const std::string& tab);
// The tab web views inside a window; empty when no window has that label.
std::vector<std::string> window_tab_webviews(const shell::WindowShell& shell, const std::string& window);
// The shell web view of every main window.
std::vector<std::string> list_webviews(const shell::WindowShell& shell);
// The main-site web views, those some window shows first.
std::vector<std::string> hosted_tab_webviews(AppHandle& handle);
std::optional<std::string> first_hosted_tab_webview(AppHandle& handle);
// Every Memory, Devices and Corvana tab in every window.
std::vector<std::string> local_app_tab_webviews(const shell::WindowShell& shell);

// Sends to every shell page (never to tabs or popups); failures are dropped.
void emit_to_all_webviews(shell::WindowShell& shell, const std::string& event, const Json& payload);
// Sends to the shell page of the window that holds the tab, or to every shell
// page when the tab has no web view. A page that has not yet taken the tab
// the program opened first gets it once it has (see first_tab.h).
void emit_to_tab_shell(AppHandle& handle, const std::string& tab, const std::string& event, const Json& payload);

// The stored inset of the window's chrome; (77, 0) when it never reported one.
ChromeInset chrome_inset(App& app, const std::string& window);
// Every window that shows `view` shows its plain shell page instead.
void reset_shown_views(App& app, const ShownView& view);
// The label of the tab web view a shown view names; none for the shell page.
std::optional<std::string> shown_view_label(const ShownView& view);

}  // namespace elvast::browser
