#pragma once
// The desktop web-view shell as the program uses it, independent of the
// engine behind it: a run loop, windows and the web views inside them, the
// program's custom schemes, named commands from its own pages, events to
// pages, a native menu, and two plug-in points (the system opener and the
// update installer).
//
// Threads: every method may be called from any thread. Every handler the
// program installs (window, web-view, run, menu, scheme and command handlers,
// evaluate callbacks) runs on the run-loop thread, one at a time, so a handler
// must never block waiting for another handler or callback. Responders may be
// called from any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/geometry.h"
#include "shell/origin_headers.h"
#include "shell/url_pattern.h"

namespace elvast::shell {

// A failure of a shell operation: one sentence for the person.
using Status = elvast::Result<void, std::string>;
template <typename T>
using Result = elvast::Result<T, std::string>;

// The failures every engine gives for a label that names nothing open.
std::string window_not_open_message(std::string_view label);
std::string webview_not_open_message(std::string_view label);

// ---- run loop ---------------------------------------------------------------

// Sent to the run-event handler. An exit request (the program's `exit`, or
// the last window closing) may be held back with `prevent_exit`; `exiting`
// is the last thing the handler sees before `run` returns.
struct RunEvent {
  enum class Kind { exit_requested, exiting };
  Kind kind = Kind::exit_requested;
  std::optional<int> code;  // absent when the last window closed
  bool exit_prevented = false;  // set by the handler to hold an exit request back
};
using RunEventHandler = std::function<void(RunEvent&)>;

// ---- windows ----------------------------------------------------------------

// How a top-level window is built. Sizes and positions are logical pixels.
struct WindowSettings {
  std::string title;
  std::optional<LogicalSize> inner_size;      // none: the shell's default size
  std::optional<LogicalSize> min_inner_size;  // none: no smallest size
  std::optional<LogicalPosition> position;    // none: the shell places it
  bool maximized = false;                     // comes on the screen maximised
  bool visible = true;
  bool focused = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<std::string> owner;  // label of the owning window
  // A popup of its owner (which it needs): drawn above the owner and placed
  // relative to the owner's inner area with `place_popup`, never a window the
  // window manager frames, focuses or places by itself.
  bool popup = false;
};

struct WindowEvent {
  enum class Kind { moved, resized, focused, close_requested, destroyed, scale_changed };
  Kind kind = Kind::moved;
  PhysicalPosition position;  // moved
  PhysicalSize size;          // resized, scale_changed (the new inner size)
  bool focused = false;       // focused: gained (true) or lost (false)
  double scale_factor = 1;    // scale_changed
  bool close_prevented = false;  // close_requested: set by the handler to keep the window open

  static WindowEvent of(Kind kind) {
    WindowEvent event;
    event.kind = kind;
    return event;
  }
};
using WindowEventHandler = std::function<void(WindowEvent&)>;

// ---- web views --------------------------------------------------------------

struct InitScript {
  std::string source;
  bool main_frame_only = true;
};

// Why a page could not be loaded, in the kinds a person is told apart.
struct LoadFailure {
  enum class Reason { no_such_host, refused, timed_out, offline, certificate, other };
  Reason reason = Reason::other;
  std::string detail;  // the engine's own words
};
// The name a page is given for a reason: "host", "refused", "timeout",
// "offline", "certificate" or "failed".
std::string_view load_failure_name(LoadFailure::Reason reason);

struct PageLoad {
  // started: a new document replaced the page; finished: it loaded, or could
  // not be loaded (then `failure` says why and `url` is the address that
  // failed); moved: the address changed within the same document.
  enum class Phase { started, finished, moved };
  Phase phase = Phase::finished;
  std::string url;
  std::optional<LoadFailure> failure;
  // Whether the view's own history has an entry before and after this one
  // (set for finished and moved).
  bool can_go_back = false;
  bool can_go_forward = false;

  static PageLoad of(Phase phase, std::string url) {
    PageLoad load;
    load.phase = phase;
    load.url = std::move(url);
    return load;
  }
};

// A key going down in a page. Codes are the platform-neutral virtual-key
// codes pages also see (F5 is 116, Tab 9, letters their capital's code).
struct KeyChord {
  std::uint32_t key_code = 0;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const KeyChord&) const = default;
};
struct KeyPress {
  KeyChord chord;
  bool shift = false;
  bool handled = false;  // one of the web view's reserved keys: the page never saw it
};

// A key the program takes from a page. Most are taken whatever Shift does;
// one that needs Shift is taken only with Shift held, so the same chord
// without Shift still reaches the page as any key would.
struct ReservedKey {
  KeyChord chord;
  bool needs_shift = false;
};

// Whether a key going down with `chord` and `shift` is one of `reserved`:
// the one rule every web view layer takes keys by.
bool is_reserved_key(const std::vector<ReservedKey>& reserved, const KeyChord& chord, bool shift);

// A file a page offered for download, saved in the person's download folder
// (`path` set) or not saved at all (`failure` says why).
struct DownloadReport {
  std::string name;  // the file's name as saved, else as offered
  std::filesystem::path path;
  std::optional<std::string> failure;
};

// How a web view is built. Bounds are physical pixels relative to the inner
// area of its window.
struct WebViewSettings {
  std::string url;
  PhysicalRect bounds;
  std::optional<std::filesystem::path> data_directory;
  std::vector<std::string> browser_arguments;
  std::vector<InitScript> init_scripts;
  // Only pages in a web view built with this flag get the command function;
  // every other page has none (and so cannot even listen to events).
  bool commands = false;
  bool visible = true;
  // Asked before each top-level navigation; false refuses it and the page
  // stays where it was.
  std::function<bool(const std::string& url)> on_navigation;
  // A page asked for a new window. The shell never opens one; the handler
  // decides what to do instead.
  std::function<void(const std::string& url)> on_new_window;
  std::function<void(const PageLoad&)> on_page_load;
  std::function<void(const std::string& title)> on_title_changed;
  // Keys the program takes while the page has the focus: the page never sees
  // them. With `on_key` set, every key going down is reported to it.
  std::vector<ReservedKey> reserved_keys;
  std::function<void(const KeyPress&)> on_key;
  // Each download the page started, once it is saved or has failed.
  std::function<void(const DownloadReport&)> on_download;
};

// The completion value of a script as JSON text (`undefined` and values that
// have no JSON form arrive as "null"; promises are not awaited), or why the
// script failed or timed out.
using EvaluateCallback = std::function<void(Result<std::string>)>;

// ---- custom schemes ---------------------------------------------------------

// How an engine writes the addresses of the program's schemes: Chromium
// serves them as hosts under `localhost` (`http://memory.localhost/`), the
// desktop web view as schemes of their own (`memory://localhost/`).
enum class SchemeAddress { localhost_host, own_scheme };

// One request a page made to one of the program's schemes.
struct SchemeRequest {
  std::string method;
  std::string url;
  std::string version = "HTTP/1.1";
  // As the page sent them, plus `Sec-Fetch-Site` derived by the shell from the
  // asking frame's origin ("same-origin", "same-site", "cross-site", "none").
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (ASCII case-insensitive), or "".
  std::string_view header(std::string_view name) const;
};

// Delivers the answer to the asking page. Call it exactly once, from any thread.
using SchemeResponder = std::function<void(HttpResponse)>;
// Called once per request with the label of the asking web view; must return
// without waiting for the answer.
using SchemeHandler =
    std::function<void(const std::string& webview_label, SchemeRequest, SchemeResponder)>;

// The scheme under which the shell serves the program's own pages; a page is
// "local" when its origin is this scheme's origin.
inline constexpr std::string_view kAppScheme = "elvast";
// "http://<scheme>.localhost" or "<scheme>://localhost".
std::string scheme_origin(std::string_view scheme, SchemeAddress address);
// The scheme of an address written in that form, or "" for any other address.
std::string scheme_of_address(std::string_view url, SchemeAddress address);
// The origin and pages in the form the test fake and Chromium use; code that
// has a shell asks it (`WindowShell::origin_of`, `WindowShell::page_url`).
std::string scheme_origin(std::string_view scheme);
// The address of one of the program's own pages, e.g. app_page_url("index.html").
std::string app_page_url(std::string_view path);

// ---- request interception -------------------------------------------------

// Answers a request of a page in place of the network, or gives none to let
// it go to the network as if it had never been looked at. Runs on the
// run-loop thread, so it must answer from what it holds, without waiting.
using RequestInterceptor = std::function<std::optional<HttpResponse>(const SchemeRequest& request)>;
// Hears once, on the run-loop thread, whether an interception is in place.
using InterceptionDone = std::function<void(Status)>;


// ---- commands ---------------------------------------------------------------

// A named command from a page.
struct CommandCall {
  std::string name;
  Json arguments;  // the page's value, `null` when it passed none
  std::string webview_label;
  std::string window_label;
  bool local_page = false;  // the calling page is one of the program's own
};

// Settles the page's promise exactly once: a value resolves it, a sentence
// rejects it. May be called from any thread. The page receives the value's
// keys in the order it holds them: a record written in its declared order as
// an OrderedJson keeps that order, a Json value comes in ascending order.
using CommandResponder = std::function<void(Result<OrderedJson>)>;
// Decides whether the call may run at all; a refusal rejects the page's
// promise with the sentence and nothing else happens.
using CommandAccessCheck = std::function<Status(const CommandCall&)>;
// Runs a permitted call; false when it does not know the name (the shell then
// rejects with its unknown-command sentence and the responder is untouched).
using CommandHandler = std::function<bool(CommandCall, CommandResponder)>;

// The shell's own commands, reached through the same permission check:
// "plugin:event|listen" {event} and "plugin:event|unlisten" {event} let a page
// receive events; "plugin:window|start_dragging" and
// "plugin:window|toggle_maximize" act on the calling page's window.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";
inline constexpr std::string_view kStartDraggingCommand = "plugin:window|start_dragging";
inline constexpr std::string_view kToggleMaximizeCommand = "plugin:window|toggle_maximize";

// The sentences with which the shell itself rejects a call: no page may call
// that command, or no one knows the name.
std::string command_refused_message(std::string_view name);
std::string unknown_command_message(std::string_view name);

// ---- menus and plug-ins -----------------------------------------------------

struct MenuItem {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;  // submenu only
};
using MenuHandler = std::function<void(const std::string& item_id)>;

// Opens an address or a path with the system's default handler.
using Opener = std::function<Status(const std::string& target)>;
// Starts the installer of a verified update package and ends the process;
// returns only on failure.
using UpdateInstaller = std::function<Status(std::string package)>;
// Asks the person for a folder of this computer in the system's own picker,
// over the window of the given label, and hears once, on any thread, the
// chosen folder's full path, or none when they cancelled or the picker went.
using FolderChoice = std::function<void(std::optional<std::string> folder)>;
using FolderChooser = std::function<void(const std::string& window_label, FolderChoice done)>;

// ---- the shell --------------------------------------------------------------

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Runs the loop on the calling thread: `on_ready` first, then posted tasks
  // and handlers, until the exit goes through. Returns the exit code.
  virtual int run(std::function<void()> on_ready) = 0;
  // Queues a task for the run-loop thread.
  virtual void post(std::function<void()> task) = 0;
  // Asks the loop to end with `code`; the run-event handler may hold it back.
  virtual void exit(int code) = 0;
  virtual void set_run_event_handler(RunEventHandler handler) = 0;

  virtual Status create_window(const std::string& label, WindowSettings settings) = 0;
  virtual bool has_window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void set_window_event_handler(const std::string& label, WindowEventHandler handler) = 0;
  virtual Result<double> scale_factor(const std::string& label) const = 0;
  virtual Result<PhysicalPosition> inner_position(const std::string& label) const = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) const = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) const = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) const = 0;
  virtual Result<bool> is_visible(const std::string& label) const = 0;
  virtual Result<bool> is_focused(const std::string& label) const = 0;
  virtual Result<bool> is_minimized(const std::string& label) const = 0;
  virtual Result<bool> is_maximized(const std::string& label) const = 0;
  virtual Status show_window(const std::string& label) = 0;
  virtual Status hide_window(const std::string& label) = 0;
  virtual Status focus_window(const std::string& label) = 0;
  virtual Status set_window_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Status set_window_size(const std::string& label, PhysicalSize inner_size) = 0;
  virtual Status set_window_title(const std::string& label, const std::string& title) = 0;
  virtual Status minimize_window(const std::string& label) = 0;
  // Maximises the window (true) or restores it to its former size (false).
  virtual Status set_window_maximized(const std::string& label, bool maximized) = 0;
  // Closes the window and its web views without a close request (the program
  // has decided); its handler still sees `destroyed`.
  virtual Status close_window(const std::string& label) = 0;
  // The page's own title bar was pressed: the window follows the pointer
  // until the button goes up, as with a frame the window manager draws.
  virtual Status start_dragging(const std::string& label) = 0;
  // Where the pointer is on the screen, in physical pixels; an engine that
  // cannot tell answers why.
  virtual Result<PhysicalPosition> cursor_position() const;
  // Gives a popup window its inner size and puts its outer corner at a point
  // of its owner's inner area (both physical pixels): where a display server
  // lets a program place a popup, relative to the window it belongs to. The
  // engine that can place windows on the screen does it with both.
  virtual Status place_popup(const std::string& label, const std::string& owner, PhysicalRect in_owner);
  // The part of each screen present that windows may take (without the
  // desktop's panels), the primary screen first, in the logical pixels
  // window positions are given in; none when the engine has no screens.
  virtual std::vector<LogicalRect> screen_work_areas() const;

  virtual Status create_webview(const std::string& window_label, const std::string& label,
                                WebViewSettings settings) = 0;
  virtual bool has_webview(const std::string& label) const = 0;
  virtual std::vector<std::string> webview_labels() const = 0;
  virtual std::vector<std::string> webview_labels_of(const std::string& window_label) const = 0;
  virtual std::optional<std::string> window_of_webview(const std::string& label) const = 0;
  virtual Result<std::string> webview_url(const std::string& label) const = 0;
  virtual Status move_webview(const std::string& label, const std::string& window_label) = 0;
  virtual Status show_webview(const std::string& label) = 0;
  virtual Status hide_webview(const std::string& label) = 0;
  virtual Status focus_webview(const std::string& label) = 0;
  virtual Status set_webview_bounds(const std::string& label, PhysicalRect bounds) = 0;
  virtual Status navigate(const std::string& label, const std::string& url) = 0;
  virtual Status reload(const std::string& label) = 0;
  // One step back or forward in the view's own history, whatever page stands
  // there now (a page about a failed load too, where the page's own script
  // may not move it); nothing when there is no step that way.
  virtual Status go_back(const std::string& label) = 0;
  virtual Status go_forward(const std::string& label) = 0;
  virtual Status close_webview(const std::string& label) = 0;
  // Runs `script` in the web view's top frame; `done` gets the answer, or a
  // failure when the view is gone or no answer came within `timeout`.
  virtual void evaluate(const std::string& label, const std::string& script, EvaluateCallback done,
                        std::chrono::milliseconds timeout) = 0;
  // The same, waiting for the answer: the script's value as JSON text, or why
  // there is none. Blocks: never call it on the run-loop thread, which would
  // only wait out `timeout`.
  Result<std::string> evaluate_and_wait(const std::string& label, const std::string& script,
                                        std::chrono::milliseconds timeout);

  // Sends an event to the listeners of one web view's page.
  virtual Status emit(const std::string& label, const std::string& event, const Json& payload) = 0;
  // Sends an event to the listeners of every web view.
  virtual void emit_to_all(const std::string& event, const Json& payload) = 0;

  // Puts `interceptor` before the network for the requests of the web view's
  // own page (not its frames) whose address matches one of the patterns; it
  // stays until the web view closes. `done` hears whether it is in place.
  virtual void intercept_requests(const std::string& label, std::vector<std::string> url_patterns,
                                  RequestInterceptor interceptor, InterceptionDone done) = 0;

  // From now on every request of every web view (its page, frames and
  // navigations alike) to one of these origins carries the header given for
  // it, in place of one of that name the page wrote, and no request
  // elsewhere is given it, a redirect's next hop included; these replace the
  // headers set before. Waits for nothing: the requests sent after it are
  // changed, on an engine that carries the change to its pages first.
  virtual void set_origin_headers(std::vector<OriginHeader> headers) = 0;

  // Serves `http://<scheme>.localhost/` to every web view. Register before `run`.
  virtual void register_scheme(const std::string& scheme, SchemeHandler handler) = 0;
  // The command gate and the dispatcher of the program. Install before `run`.
  virtual void set_command_handler(CommandAccessCheck check, CommandHandler handler) = 0;

  virtual Status set_app_menu(std::vector<MenuItem> menu) = 0;
  virtual void set_menu_handler(MenuHandler handler) = 0;

  // How this engine writes scheme addresses, and the origin of a scheme and
  // the address of one of the program's own pages written that way.
  virtual SchemeAddress scheme_address() const = 0;
  std::string origin_of(std::string_view scheme) const;
  std::string page_url(std::string_view path) const;

  // Plug-in points: the engine's defaults can be replaced (tests do).
  void set_opener(Opener opener);
  Status open_with_system(const std::string& target);
  void set_update_installer(UpdateInstaller installer);
  Status install_update(std::string package);
  // A layer without a picker of its own (a headless one) has none.
  void set_folder_chooser(FolderChooser chooser);
  bool can_choose_folder() const;
  // Without a picker `done` hears none at once.
  void choose_folder(const std::string& window_label, FolderChoice done);

 private:
  mutable std::mutex plugins_mutex_;
  Opener opener_;
  UpdateInstaller installer_;
  FolderChooser folder_chooser_;
};

}  // namespace elvast::shell
