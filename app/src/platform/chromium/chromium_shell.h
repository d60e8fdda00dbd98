#pragma once
// The window shell on Chromium, driven over the DevTools protocol on a pipe.
//
// How the shell's model maps onto the browser: a window of the program is a
// rectangle the shell keeps (position, inner size, visibility, focus), not a
// browser object; each web view is a page target in a browser window of its
// own, placed at the window's position plus the view's bounds. The first web
// view of a window is its primary view: when the person closes that browser
// window, the program's window gets a close request. The scale factor is 1.
//
// Custom schemes are `http://<scheme>.localhost/` addresses intercepted per
// target with the Fetch domain, so every request is known to come from the
// web view whose session paused it (frames and workers of a view share its
// label; targets the program did not make, such as a test's own pages, have
// the label ""). A view of those schemes opens at its address at once: its
// first document starts before the view has a session, so the browser's own
// interception pauses the schemes' documents that no session saw, and the
// shell holds a view's first one until its session is set up. A web view
// with a data folder other than the browser's own (a website tab) opens in a
// browser context of that folder, so its cookies, storage and cache stay
// apart from the program's pages; such a context lasts as long as the
// browser. Commands reach the program through a binding installed only in
// web views built with `commands`, and only calls from the top frame of a
// page of the program's own origin are local.
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <set>

#include "platform/chromium/browser_launcher.h"
#include "platform/chromium/devtools_client.h"
#include "shell/modelled_shell.h"

namespace elvast::chromium {

struct ChromiumOptions {
  std::filesystem::path user_data_folder;
  std::optional<std::filesystem::path> executable;  // none: look the browser up
  std::optional<bool> headless;                     // none: headless without a display
  std::optional<std::uint16_t> remote_debugging_port;
  std::vector<std::string> extra_arguments;
  std::chrono::milliseconds command_timeout = std::chrono::seconds(30);
};

class ChromiumShell final : public shell::ModelledShell {
 public:
  // Starts the browser; a failure is a sentence for the person.
  static shell::Result<std::unique_ptr<ChromiumShell>> start(ChromiumOptions options);
  // Closes the browser: no browser process is left behind.
  ~ChromiumShell() override;

  bool headless() const { return headless_; }
  // The browser's process group (for checks that nothing is left behind).
  int browser_process_id() const;
  // A PNG screenshot of a web view's page.
  shell::Result<std::string> capture_screenshot(const std::string& label);
  // Presses and releases a key in a web view's page as the person would.
  shell::Status type_key(const std::string& label, shell::KeyChord chord, bool shift = false);
  // Ends the browser now; later operations fail.
  void shut_down();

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
  shell::Status close_window(const std::string& label) override;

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

 private:
  struct Context {
    std::string origin;
    std::string frame_id;
    bool is_default = false;
  };
  // A paused request, and the session its answer goes to ("": the browser's
  // own interception paused it).
  struct HeldRequest {
    Json params;
    std::string reply_session;
  };
  struct WebView {
    shell::WebViewSettings settings;
    shell::PhysicalRect bounds;
    bool visible = true;
    std::string target_id;
    std::string session_id;
    int browser_window = 0;
    // What the browser window adds around the page (its tab strip, frame).
    std::int32_t chrome_width = 0;
    std::int32_t chrome_height = 0;
    std::string title;
    bool closing = false;
    std::map<int, Context> contexts;
    std::map<std::string, std::string> frame_origins;
    // The top document's request under way, why the last one failed, and the
    // failure the browser's error page now shown stands for.
    std::string document_request;
    std::string document_error;
    std::optional<shell::LoadFailure> failure;
    // Requests of the page that the program may answer in place of the network.
    std::vector<std::string> intercept_patterns;
    shell::RequestInterceptor interceptor;
    // Its page's interception, bindings and scripts are in place; until then
    // the requests paused for its page (its first document) are held here.
    bool set_up = false;
    std::vector<HeldRequest> held_requests;
  };
  // What the browser window adds around a page, the same for each window.
  struct Chrome {
    std::int32_t width = 0;
    std::int32_t height = 0;
  };
  static std::optional<Chrome> measured_chrome(const shell::Result<Json>& reply, Chrome* outer = nullptr);
  // A session the shell attached to, and the web view it serves ("" for none).
  struct Session {
    std::string label;
    bool page = false;   // the web view's own page, not one of its frames or workers
    bool popup = false;  // a window a page opened, about to be closed
  };
  // Where a paused request belongs, and the session its answer goes to ("":
  // the browser's own interception paused it).
  struct PausedIn {
    std::string label;
    bool page = false;
    bool popup = false;
    std::string reply_session;
  };

  ChromiumShell(ChromiumOptions options, LaunchedBrowser browser, bool headless);

  void start_client(LaunchedBrowser& browser);

  // Protocol events, on the reader thread (chromium_shell_events.cpp).
  void on_event(const std::string& method, const Json& params, const std::string& session_id);
  void on_attached(const Json& params, const std::string& parent_session);
  void on_target_created_reply(const std::string& label, const shell::Result<Json>& reply);
  void set_up_view_session(const std::string& label, const std::string& session_id);
  // The last step of a view's set-up: its measured chrome, its held first
  // document on its way, and the web view's creation told.
  void on_view_set_up(const std::string& label, const std::string& session_id, const shell::Result<Json>& reply);
  void check_chrome(const std::string& label, const std::string& session_id);
  void set_up_other_session(const std::string& label, const std::string& session_id, bool with_children);
  void on_popup(const std::string& target_id, const std::string& session_id);
  void on_window_open(const Json& params, const std::string& session_id);
  void on_title(const std::string& title, const std::string& session_id);
  void on_key(const std::string& payload, const std::string& session_id);
  void on_target_gone(const std::string& target_id);
  void on_request_paused(const Json& params, const std::string& session_id);
  void on_first_document_paused(const Json& params);
  void answer_paused(const Json& params, const PausedIn& where);
  using DownloadHandler = std::function<void(const shell::DownloadReport&)>;
  void answer_scheme_request(const std::string& label, const std::string& session_id, const Json& params,
                             const std::string& initiator, const DownloadHandler& on_download);
  // Downloads (chromium_downloads.cpp): the browser saves them into a folder
  // of the program's own, which starts empty, and tells of them; each
  // finished one moves into the person's download folder.
  void clear_unfinished_downloads();
  shell::Status allow_downloads(const std::optional<std::string>& browser_context);
  void on_download_event(const std::string& method, const Json& params);
  void on_binding_called(const Json& params, const std::string& session_id);
  void on_page_event(const std::string& method, const Json& params, const std::string& session_id);
  void on_runtime_event(const std::string& method, const Json& params, const std::string& session_id);
  void on_network_event(const std::string& method, const Json& params, const std::string& session_id);
  // Hands a finished or moved load to the view's handler once the browser
  // said where the view's history leads from there.
  void report_load(const std::string& label, const std::string& session_id, shell::PageLoad load,
                   std::function<void(const shell::PageLoad&)> handler);
  // The Fetch filters of a session: the schemes, and for a web view's own
  // page its navigation guard and interception filters.
  Json fetch_patterns(const WebView* page) const;
  // Lets a paused request go on to the network, with the headers added for
  // where it goes and without those added for elsewhere.
  void continue_request(const Json& params, const std::string& session);
  // On the loop: the interceptor's answer, else the network.
  void answer_or_continue(const std::string& session, const Json& params, const std::string& initiator,
                          const shell::RequestInterceptor& interceptor);

  // Records the window's new geometry in the model and places its views
  // there; fails when nothing has that label.
  shell::Result<shell::WindowGeometry> change_window(const std::string& label,
                                                     const std::function<void(shell::WindowGeometry&)>& change);
  shell::Status change_view(const std::string& label, const std::function<void(WebView&)>& change);
  // Geometry and visibility of web views' browser windows.
  void place_view(const WebView& view, const shell::WindowGeometry& window);
  void place_views(const std::string& label, const shell::WindowGeometry& window);
  void send_to_view(const std::string& label, std::string_view method, Json params);
  shell::Status step_history(const std::string& label, int step);
  void send_to_page(const std::string& label, const std::string& script) override;
  // The geometry of the window a view is in.
  shell::WindowGeometry window_of_view(const std::string& label) const;
  std::optional<std::string> label_of_target(const std::string& target_id) const;
  // Whether `url` is an address of one of the program's schemes.
  bool serves_scheme(const std::string& url) const;
  // Has the browser pause the documents of the program's schemes that no
  // session intercepts; fails when the browser refuses.
  shell::Status pause_first_documents();
  // The browser context of a web view's data folder: none for the browser's
  // own folder, otherwise one made on first use and kept for the folder.
  shell::Result<std::optional<std::string>> browser_context_for(const std::optional<std::filesystem::path>& folder);

  ChromiumOptions options_;
  bool headless_;
  std::optional<JobProcess> process_;
  std::shared_ptr<DevToolsClient> client_;
  std::atomic<bool> shutting_down_{false};

  mutable std::mutex mutex_;
  std::map<std::string, WebView> views_;
  std::map<std::string, Session> sessions_;
  std::vector<shell::OriginHeader> origin_headers_;
  std::map<std::string, std::string> expected_targets_;  // target id -> label, awaiting attachment
  std::map<std::string, std::string> unclaimed_;         // target id -> session, attached before we knew
  std::map<std::string, std::shared_ptr<std::promise<shell::Status>>> view_ready_;  // label -> set-up done
  std::map<std::filesystem::path, std::string> browser_contexts_;  // data folder -> context id
  // A download under way: the view it began in ("" for none) and the name offered for its file.
  struct BrowserDownload {
    std::string label;
    std::string offered_name;
  };
  std::map<std::string, BrowserDownload> downloads_;  // by the browser's download id
  std::filesystem::path unfinished_downloads_;
  std::vector<Json> early_documents_;  // paused for a target whose creation reply is on its way
  Chrome known_chrome_;
  int creating_ = 0;
  int next_cascade_ = 0;
  std::mutex first_documents_mutex_;
  std::vector<std::string> first_document_schemes_;  // whose documents the browser pauses now
};

}  // namespace elvast::chromium
