#pragma once
// The window shell on the desktop web view (WebKitGTK with GTK 3), the one a
// person sees when there is a display.
//
// Each program window is one undecorated-capable GtkWindow holding a layout
// in which every web view of the window sits at its own bounds: the shell
// view first, the tab views over it, so the person sees the shell page at the
// top and the tab area below. Once the program sets a menu, every window shows
// it as a menu bar above that area (there is no tray entry); the window's
// inner area is then the area below the bar. An undecorated window that may be
// resized has a thin frame of its own to be resized by, as the window
// manager's frame would offer. Views without a data folder of their own share
// the program's context; a view with one (a website tab) gets a context with
// its own cookies and storage in that folder. The views of the program's own
// pages (the shell page, the popup, the built-in applications' tabs) share one
// web process; every other view gets one of its own.
//
// The program's schemes are served as `<scheme>://localhost/`, answered on the
// loop and handed back on the GTK thread. Commands reach the program through
// a message handler that only command views' content managers have (a tab
// page has no `window.webkit` at all), and command views never leave the
// program's own origin.
//
// GTK and WebKit are touched from the thread that called `start` only, which
// is also the loop's thread: calls from other threads are carried there and
// waited for.
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/modelled_shell.h"
#include "shell/player_windows.h"

// The toolkit's types, named here so this header needs none of its headers.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _GCancellable GCancellable;

namespace elvast::webkit {

struct WebKitOptions {
  // The website data of views that have no folder of their own.
  std::filesystem::path data_folder;
  // Test mode: WebKitWebDriver may drive the program's views.
  bool automation = false;
  // Test mode: the fixture's own certificate (PEM), trusted for these hosts
  // only and in every context, as the site and its gateway present it.
  std::optional<std::string> trusted_certificate_pem;
  std::vector<std::string> trusted_hosts;
  std::string application_name = "Elvast";
  // The folder of the program's web-process extension, which lets the
  // program answer a page's requests in place of the network; without it no
  // view can intercept requests.
  std::filesystem::path page_extensions_folder;
  std::chrono::milliseconds call_timeout = std::chrono::seconds(30);
  // How long a new window waits for its first page before it is shown anyway.
  std::chrono::milliseconds first_page_patience = std::chrono::seconds(3);
};

// Whether this session has a display GTK can open windows on.
bool display_available();

class WebKitShell final : public shell::ModelledShell, public shell::ScreenWindows {
 public:
  // Opens the display; call on the thread that will run the loop.
  static shell::Result<std::unique_ptr<WebKitShell>> start(WebKitOptions options);
  ~WebKitShell() override;

  // A PNG of the window as the person sees it.
  shell::Result<std::string> capture_window(const std::string& label);

  int run(std::function<void()> on_ready) override;

  shell::Status create_window(const std::string& label, shell::WindowSettings settings) override;
  shell::Status show_window(const std::string& label) override;
  shell::Status hide_window(const std::string& label) override;
  shell::Status focus_window(const std::string& label) override;
  shell::Status set_window_position(const std::string& label, shell::PhysicalPosition position) override;
  shell::Status set_window_size(const std::string& label, shell::PhysicalSize inner_size) override;
  shell::Status set_window_title(const std::string& label, const std::string& title) override;
  shell::Status minimize_window(const std::string& label) override;
  shell::Status set_window_maximized(const std::string& label, bool maximized) override;
  shell::Status start_dragging(const std::string& label) override;
  shell::Result<shell::PhysicalPosition> cursor_position() const override;
  shell::Status place_popup(const std::string& label, const std::string& owner, shell::PhysicalRect in_owner) override;
  std::vector<shell::LogicalRect> screen_work_areas() const override;
  shell::Status close_window(const std::string& label) override;
  // The window's X11 handle (x11_player_windows.cpp); 0 on another display.
  shell::WindowHandle native_window(const std::string& label) const override;
  std::shared_ptr<shell::PlayerWindows> player_windows() override;
  std::optional<std::string> player_window_note() override;

  shell::Status create_webview(const std::string& window_label, const std::string& label,
                               shell::WebViewSettings settings) override;
  shell::Status move_webview(const std::string& label, const std::string& window_label) override;
  shell::Status show_webview(const std::string& label) override;
  shell::Status hide_webview(const std::string& label) override;
  shell::Status focus_webview(const std::string& label) override;
  shell::Status set_webview_bounds(const std::string& label, shell::PhysicalRect bounds) override;
  shell::Status navigate(const std::string& label, const std::string& url) override;
  shell::Status reload(const std::string& label) override;
  shell::Status go_back(const std::string& label) override;
  shell::Status go_forward(const std::string& label) override;
  shell::Status close_webview(const std::string& label) override;
  void evaluate(const std::string& label, const std::string& script, shell::EvaluateCallback done,
                std::chrono::milliseconds timeout) override;
  void intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                          shell::RequestInterceptor interceptor, shell::InterceptionDone done) override;
  void set_origin_headers(std::vector<shell::OriginHeader> headers) override;

  // ---- called from the toolkit's signals (webkit_shell_signals.cpp) ----
  // The toolkit's side of a window; where it stands is kept in the model.
  struct Window {
    GtkWidget* widget = nullptr;
    GtkWidget* box = nullptr;       // the menu bar over the view area
    GtkWidget* layout = nullptr;    // the view area
    GtkWidget* menu_bar = nullptr;  // none until the program sets a menu
    // Asked to be see-through, and drawn so where the screen has a
    // compositor; without one the window is opaque, and its pages are told so.
    bool transparent = false;
    bool see_through = false;
    // Known once the toolkit made the window on the display.
    shell::WindowHandle native = 0;
    // Asked to be shown as it was made, and put on the screen once its first
    // page has loaded (or after the options' patience); see create_window.
    bool held_until_loaded = false;
    bool present_when_shown = false;
    unsigned patience_timer = 0;  // the GLib source that shows it anyway
    // A popup of the window `owner`, shown where `place_popup` last put it
    // (in the owner's inner area; none until then).
    bool popup = false;
    std::string owner{};
    std::optional<shell::PhysicalRect> popup_place{};
  };
  struct View {
    WebKitWebView* widget = nullptr;
    WebKitUserContentManager* content = nullptr;
    shell::WebViewSettings settings;
    shell::PhysicalRect bounds;
    bool visible = true;
    // Opened on one of the program's own pages, whose views share one web process.
    bool own_page = false;
    // Answers the requests the view's page extension sends to the bundled schemes.
    shell::RequestInterceptor interceptor;
  };
  std::optional<std::string> label_of_window(GtkWidget* widget) const;
  std::optional<std::string> label_of_view(WebKitWebView* widget) const;
  std::optional<std::string> label_of_content(WebKitUserContentManager* content) const;
  std::optional<View> view(const std::string& label) const;
  void window_moved(const std::string& label, shell::PhysicalPosition position);
  // The window's scale changed (a screen of another scale, or the screen's own
  // changed); `size` is its inner area's size at the new scale.
  void window_scale_changed(const std::string& label, double scale, shell::PhysicalSize size);
  // The view area (the window's inner area) has a new size, and starts at
  // `inner_offset` from the window's outer corner.
  void window_resized(const std::string& label, shell::PhysicalSize size, shell::PhysicalPosition inner_offset);
  void window_state_changed(const std::string& label, bool minimized, bool maximized);
  void window_focus_changed(const std::string& label, bool focused);
  void window_close_asked(const std::string& label);
  void window_realized(GtkWidget* widget, shell::WindowHandle native);
  // Finds, once, how the player's windows are seen on this display.
  void see_player_windows();
  // A press in the window `owner` while its popup holds the keyboard, which
  // the display server leaves with the popup: the popup has lost the person's
  // attention as it would have lost the focus.
  void owner_pressed(GtkWidget* owner);
  // A view's page finished loading: its window, held back until then, is shown.
  void page_loaded(WebKitWebView* view);
  shell::ShellModel& model() { return model_; }
  const WebKitOptions& options() const { return options_; }
  WebKitWebView* automation_view();
  // The context of the program's own pages (every view without a data folder
  // of its own); websites have contexts of their own.
  WebKitWebContext* program_context() const { return default_context_; }
  // What every view's requests add by origin; on the GTK thread only.
  const std::vector<shell::OriginHeader>& origin_headers() const { return origin_headers_; }
  // Cancelled as the shell ends: work that calls back into it stops hearing back.
  GCancellable* ending() const { return ending_; }

 private:
  explicit WebKitShell(WebKitOptions options);
  void send_to_page(const std::string& label, const std::string& script) override;
  shell::Status show_menu(const std::vector<shell::MenuItem>& menu) override;

  // Runs `work` on the GTK thread and waits for it (at once when already there).
  template <typename R>
  R on_main(std::function<R()> work) const;
  WebKitWebContext* context_for(const std::optional<std::filesystem::path>& folder);
  // Whether `url` is a page of the program's own schemes.
  bool is_own_page(const std::string& url) const;
  // A living view of the program's own pages, whose web process a new one shares.
  WebKitWebView* own_pages_view() const;
  void register_schemes(WebKitWebContext* context);
  void place(const View& view, const Window& window, double scale) const;
  double scale_of(const std::string& window_label) const;
  // Shows a popup window at its place; with the lock held.
  void show_popup(Window& popup);
  // Shows a window held back by create_window, once; with the lock held.
  void show_held_window(Window& window);
  // Forgets that a window waits for its first page (it is shown or hidden
  // by the program's own choice now); with the lock held.
  static void stop_holding(Window& window);
  // Runs `change` on the GTK thread under the lock, with the window's scale.
  shell::Status change_window(const std::string& label, const std::function<void(Window&, double scale)>& change);
  // Records a new geometry in the model and then changes the toolkit's window.
  shell::Status change_window(const std::string& label, const std::function<void(shell::WindowGeometry&)>& record,
                              const std::function<void(Window&)>& change);
  shell::Status change_view(const std::string& label, const std::function<void(View&, Window&, double scale)>& change);

  WebKitOptions options_;
  std::thread::id main_thread_;
  // Recursive: a toolkit call made under it (showing a window, placing a
  // view) emits signals at once on this same thread, whose handlers look
  // labels up under it again.
  mutable std::recursive_mutex mutex_;
  std::map<std::string, Window> windows_;
  std::map<std::string, View> views_;
  WebKitWebContext* default_context_ = nullptr;
  GCancellable* ending_ = nullptr;
  std::map<std::filesystem::path, WebKitWebContext*> contexts_;
  std::map<WebKitWebContext*, std::set<std::string>> registered_;
  std::vector<shell::OriginHeader> origin_headers_;
  std::once_flag player_windows_made_;
  std::shared_ptr<shell::PlayerWindows> player_windows_;
  std::optional<std::string> player_window_note_;
};

}  // namespace elvast::webkit
