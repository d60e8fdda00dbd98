#pragma once
// An in-process window shell for unit tests of every caller. It keeps windows
// and web views as plain records and lets the test play the part of the
// person and of the pages: fire window events, click menu items, make scheme
// requests and command calls from a web view, answer scripts, and inspect
// what the program emitted, opened and laid out.
//
// Tasks posted to the loop run when the test calls `run_pending` (or inside
// `run`). Handlers that the test triggers directly run on the test's thread.
#include <map>

#include "shell/modelled_shell.h"

namespace elvast::shell {

class FakeShell final : public ModelledShell {
 public:
  // What a window was made with, and where it stands now.
  struct Window : WindowGeometry {
    WindowSettings settings;
  };
  struct WebView {
    std::string window;
    WebViewSettings settings;
    std::string url;
    PhysicalRect bounds;
    bool visible = true;
    bool focused = false;
    int reloads = 0;
    std::vector<std::string> history_steps;  // "back" and "forward", as asked
    std::vector<std::string> intercept_patterns;
    RequestInterceptor interceptor;
  };
  struct EmittedEvent {
    std::string webview;
    std::string event;
    Json payload;
  };

  explicit FakeShell(double default_scale_factor = 1);

  // ---- WindowShell ----
  int run(std::function<void()> on_ready) override;

  Status create_window(const std::string& label, WindowSettings settings) override;
  Status show_window(const std::string& label) override;
  Status hide_window(const std::string& label) override;
  Status focus_window(const std::string& label) override;
  Status set_window_position(const std::string& label, PhysicalPosition position) override;
  Status set_window_size(const std::string& label, PhysicalSize inner_size) override;
  Status set_window_title(const std::string& label, const std::string& title) override;
  Status minimize_window(const std::string& label) override;
  Status set_window_maximized(const std::string& label, bool maximized) override;
  Status close_window(const std::string& label) override;
  Status start_dragging(const std::string& label) override;
  Result<PhysicalPosition> cursor_position() const override;
  std::vector<LogicalRect> screen_work_areas() const override;

  Status create_webview(const std::string& window_label, const std::string& label,
                        WebViewSettings settings) override;
  Status move_webview(const std::string& label, const std::string& window_label) override;
  Status show_webview(const std::string& label) override;
  Status hide_webview(const std::string& label) override;
  Status focus_webview(const std::string& label) override;
  Status set_webview_bounds(const std::string& label, PhysicalRect bounds) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status reload(const std::string& label) override;
  Status go_back(const std::string& label) override;
  Status go_forward(const std::string& label) override;
  Status close_webview(const std::string& label) override;
  void evaluate(const std::string& label, const std::string& script, EvaluateCallback done,
                std::chrono::milliseconds timeout) override;

  Status emit(const std::string& label, const std::string& event, const Json& payload) override;
  void emit_to_all(const std::string& event, const Json& payload) override;

  void intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                          RequestInterceptor interceptor, InterceptionDone done) override;
  void set_origin_headers(std::vector<OriginHeader> headers) override;


  // ---- driving the fake ----
  // Runs the tasks queued so far (and those they queue); returns how many ran.
  int run_pending();
  // The exit code once an exit went through.
  std::optional<int> exit_code() const;

  // The person acts on a window. A close request that no handler prevents
  // closes the window; the last window closing asks the loop to exit.
  void fire_window_event(const std::string& label, WindowEvent event);
  void set_scale_factor(const std::string& label, double scale_factor);
  void set_minimized(const std::string& label, bool minimized);
  void click_menu(const std::string& item_id);
  // The person moves the pointer to a point of the screen (none: off it).
  void move_pointer(std::optional<PhysicalPosition> position);
  // The screens present (none by default).
  void set_screen_work_areas(std::vector<LogicalRect> areas);

  // Make an operation fail with `message`: building the window or web view of
  // that label, or reading that window's position and size.
  void fail_window_creation(const std::string& label, std::string message);
  void fail_webview_creation(const std::string& label, std::string message);
  void fail_window_queries(const std::string& label, std::string message);
  // Runs `hold` on the thread that builds the web view of that label, before
  // the view exists, so a test can keep the building half done.
  void hold_webview_creation(const std::string& label, std::function<void()> hold);
  // Make installing an interception in that web view fail with `message`.
  void fail_interception(const std::string& label, std::string message);

  // A page acts. Navigations pass the web view's navigation handler first.
  void page_navigates(const std::string& label, const std::string& url);
  void page_opens_window(const std::string& label, const std::string& url);
  void page_sets_title(const std::string& label, const std::string& title);
  // A key goes down in the page; true when the web view reserved it (the page
  // never sees it). The web view's key handler hears of it either way.
  bool press_key(const std::string& label, KeyChord chord, bool shift = false);
  // A request from the page of `label` to one of the registered schemes;
  // waits up to `timeout` for the handler's answer. A scheme nobody
  // registered is answered 404 by the shell.
  Result<HttpResponse> fetch(const std::string& label, SchemeRequest request,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A request of the page of `label` that no scheme serves: the interceptor's
  // answer when one of its filters matches, none when it goes to the network.
  std::optional<HttpResponse> page_request(const std::string& label, SchemeRequest request);
  // A command call from the page of `label`, through the permission check;
  // waits up to `timeout` for the promise to settle.
  Result<Json> invoke(const std::string& label, const std::string& name, Json arguments,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // How scripts evaluated in `label` answer (default: "null").
  void answer_scripts(const std::string& label, std::function<Result<std::string>(const std::string&)> answer);

  // ---- what the program did ----
  std::optional<Window> window(const std::string& label) const;
  std::optional<WebView> webview(const std::string& label) const;
  std::vector<EmittedEvent> emitted() const;
  std::vector<std::string> evaluated_scripts(const std::string& label) const;
  std::vector<std::string> opened() const;
  std::vector<MenuItem> app_menu() const;
  bool listens(const std::string& label, const std::string& event) const;

 private:
  Status with_window(const std::string& label, const std::function<void(WindowGeometry&)>& change);
  Status with_webview(const std::string& label, const std::function<void(WebView&)>& change);
  // A window the test made unreadable answers its sentence.
  Result<WindowGeometry> window_geometry(const std::string& label) const override;
  void destroy_window(const std::string& label);
  void load_page(const std::string& label, const std::string& url);
  void send_to_page(const std::string&, const std::string&) override {}

  mutable std::mutex mutex_;
  double default_scale_factor_;
  std::map<std::string, WindowSettings> window_settings_;
  std::map<std::string, WebView> webviews_;
  std::map<std::string, std::string> failing_windows_, failing_webviews_, unreadable_windows_, failing_interceptions_;
  std::vector<OriginHeader> origin_headers_;
  std::map<std::string, std::function<Result<std::string>(const std::string&)>> script_answers_;
  std::map<std::string, std::function<void()>> creation_holds_;
  std::map<std::string, std::vector<std::string>> scripts_;
  std::vector<EmittedEvent> emitted_;
  std::vector<std::string> opened_;
  std::optional<PhysicalPosition> pointer_;
  std::vector<LogicalRect> screens_;
};

}  // namespace elvast::shell
