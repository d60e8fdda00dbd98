#pragma once
// The toolkit's side of the desktop web view: signal handlers, scheme and
// command plumbing, scripts and menus. Everything here runs on the
// GTK thread.
#include <string>
#include <vector>

#include "platform/webkit/webkit_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace elvast::webkit {

// Test mode with a driver: lets it take the views of that context (only one
// context of a process may allow it: the program's own).
void allow_automation(WebKitShell& shell, WebKitWebContext* context);
// Test mode: the fixture's certificate is accepted for its hosts in that context.
void trust_fixture_certificate(const WebKitOptions& options, WebKitWebContext* context);
// Serves `<scheme>://localhost/` in that context through the model.
void register_scheme_on(WebKitShell& shell, WebKitWebContext* context, const std::string& scheme);
// Gives that context's web processes the program's page extension and serves
// the bundled schemes it sends intercepted requests to (webkit_interception.cpp).
void serve_bundled_requests(WebKitShell& shell, WebKitWebContext* context);
// Answers a scheme request with `answer`, on the GTK thread.
void finish_scheme_request(WebKitURISchemeRequest* request, const HttpResponse& answer);
// Saves the downloads the engine starts in that context (websites' files and
// files a page made) in the person's download folder.
void save_downloads_of(WebKitShell& shell, WebKitWebContext* context);
// Tells the handler of the view that started a download what became of it.
void report_download(WebKitShell& shell, WebKitWebView* view, const shell::DownloadReport& report);
// The script that lets the program's own pages send files and blobs to the
// program's schemes, as the bytes they hold.
shell::InitScript bytes_for_schemes_script(const std::vector<std::string>& schemes);
// The content manager of a new view: the command handler and the bridge for
// command views only, then the program's scripts.
WebKitUserContentManager* make_content_manager(WebKitShell& shell, const shell::WebViewSettings& settings);
void connect_view_signals(WebKitShell& shell, WebKitWebView* view);
// A view's loads, failed loads and moves within its document, told to its handler.
void connect_load_signals(WebKitShell& shell, WebKitWebView* view);
// Steps the view's history back (-1) or forward (+1). While the page about a
// failed load is still being put in place the step waits for it: taken then,
// the engine drops the unfinished entry and lands on the view's first page.
void step_history(WebKitWebView* view, int direction);
// Gives a window not yet shown a see-through background where the screen has
// a compositor to blend it; answers whether it could.
bool make_see_through(GtkWidget* window);
// Gives an undecorated window a thin frame the person resizes it by (gone
// while it is maximised); answers the frame's width in logical pixels.
int add_resize_frame(GtkWidget* window);
// ---- popups (webkit_windows.cpp, x11_popup_focus.cpp) ----------------------
// A popup window, made with the toolkit's popup type, becomes a popup surface
// of the window it is transient for: on X11 a window the window manager
// leaves alone, on Wayland a popup of its parent's surface. Each time it is
// shown its views appear once they have their page's new frame (popup_first_frame.h).
void make_popup_surface(GtkWidget* popup);
// Puts the popup at `place` (its size too), in logical pixels from the
// corner of `owner_area`, a widget of its owner: the display server places
// it relative to the owner's surface.
void place_popup_surface(GtkWidget* popup, GtkWidget* owner_area, const GdkRectangle& place);
// Shows the popup where it was placed. Where the display server gives a
// popup the keyboard only with a grab (Wayland), it takes one.
void show_popup_surface(GtkWidget* popup);
void hide_popup_surface(GtkWidget* popup);
// Gives the popup the keyboard focus; a popup no window manager manages
// takes it directly. Answers whether it could.
bool focus_popup_surface(GtkWidget* popup);
// On X11: gives a window the window manager does not manage the keyboard
// focus; false on another display.
bool focus_unmanaged_window(GtkWidget* window);
// Tells the shell of presses in `window`, whose popup may hold the keyboard.
void watch_presses_for_popups(WebKitShell& shell, GtkWidget* window);
// The window's moves and state, and the size of the area the views share.
void connect_window_signals(WebKitShell& shell, GtkWidget* window, GtkWidget* view_area);
// Notes the window's X11 handle once the toolkit has made it on the display.
void watch_native_window(WebKitShell& shell, GtkWidget* window);
// Runs `script` in the view's top frame; `done` (when set) hears the answer
// as JSON text, or why there is none, at most once and within `timeout`.
void run_script(WebKitWebView* view, const std::string& script, shell::EvaluateCallback done,
                std::chrono::milliseconds timeout);
// The menu as a window's menu bar (its submenus side by side), shown at the
// top of `box` above the views; replaces the bar the window had.
GtkWidget* show_menu_bar(WebKitShell& shell, GtkWidget* box, const std::vector<shell::MenuItem>& items,
                         GtkWidget* previous);
shell::Result<std::string> window_png(GtkWidget* window);

// The name of the message handler command views have.
inline constexpr const char* kCommandHandler = "elvast";

}  // namespace elvast::webkit
