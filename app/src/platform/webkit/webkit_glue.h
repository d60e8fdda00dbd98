#pragma once
// The toolkit's side of the desktop web view: signal handlers, scheme and
// command plumbing, scripts, menus and the tray. Everything here runs on the
// GTK thread.
#include <string>
#include <vector>

#include "platform/webkit/webkit_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace elvast::webkit {

// Test mode with a driver: lets it take the views of that context (only one
// context of a process may allow it: the program's own).
void allow_automation(WebKitShell& shell, WebKitWebContext* context);
// Serves `<scheme>://localhost/` in that context through the model.
void register_scheme_on(WebKitShell& shell, WebKitWebContext* context, const std::string& scheme);
// The content manager of a new view: the command handler and the bridge for
// command views only, then the program's scripts.
WebKitUserContentManager* make_content_manager(WebKitShell& shell, const shell::WebViewSettings& settings);
void connect_view_signals(WebKitShell& shell, WebKitWebView* view);
// The window's moves and state, and the size of the area the views share.
void connect_window_signals(WebKitShell& shell, GtkWidget* window, GtkWidget* view_area);
// Runs `script` in the view's top frame; `done` (when set) hears the answer
// as JSON text, or why there is none, at most once and within `timeout`.
void run_script(WebKitWebView* view, const std::string& script, shell::EvaluateCallback done,
                std::chrono::milliseconds timeout);
// The menu as GTK menus; replaces (and frees) the previous one.
GtkWidget* build_menu(WebKitShell& shell, const std::vector<shell::MenuItem>& items, GtkWidget* previous);
// The menu as a window's menu bar (its submenus side by side), shown at the
// top of `box` above the views; replaces the bar the window had.
GtkWidget* show_menu_bar(WebKitShell& shell, GtkWidget* box, const std::vector<shell::MenuItem>& items,
                         GtkWidget* previous);
// The tray entry with that menu, where the desktop has a tray; the returned
// handle (or nullptr) is kept by the shell.
void* show_in_tray(WebKitShell& shell, GtkWidget* menu, void* indicator);
shell::Result<std::string> window_png(GtkWidget* window);

// The name of the message handler command views have.
inline constexpr const char* kCommandHandler = "elvast";

}  // namespace elvast::webkit
