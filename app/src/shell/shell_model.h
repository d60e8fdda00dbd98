#pragma once
// The bookkeeping every engine shares, kept once: window and web-view labels,
// the order of each window's views, window handlers and the last-window exit
// rule, the registered schemes and how their addresses are written, the
// command gate and event listeners, the menu, and the run loop.
//
// An engine (the test fake, Chromium, WebKitGTK) keeps only what it needs to
// show a view; it tells the model what happened (a page started, a view or a
// window went away) and hands it scheme requests and command calls in one
// normalised form. The model never calls into the engine.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_gate.h"
#include "shell/run_loop.h"
#include "shell/window_shell.h"

namespace elvast::shell {

// A window on the screen as its engine last saw it: the inner (client) area's
// position and size, and its state. Engines draw no frame of their own, so the
// outer edges are the inner ones.
struct WindowGeometry {
  PhysicalPosition position;      // the window's outer top-left corner
  PhysicalPosition inner_offset;  // where its inner area starts, from that corner
  PhysicalSize size;
  double scale = 1;
  bool visible = true;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// When the model hands a window's handler what happened.
enum class Deliver {
  now,      // on the calling thread, which plays the loop's part (the test fake)
  on_loop,  // posted to the run loop (the real engines, whose events come from elsewhere)
};

class ShellModel {
 public:
  explicit ShellModel(SchemeAddress address) : address_(address) {}

  SchemeAddress address() const { return address_; }
  RunLoop& loop() { return loop_; }
  const RunLoop& loop() const { return loop_; }
  CommandGate& gate() { return gate_; }
  const CommandGate& gate() const { return gate_; }

  // ---- windows ----
  Status add_window(const std::string& label, WindowGeometry geometry = {});
  bool has_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  void set_window_handler(const std::string& label, WindowEventHandler handler);
  // Where the window is and how it stands, as the engine last recorded it.
  Result<WindowGeometry> geometry(const std::string& label) const;
  // Changes the recorded geometry under the model's lock (`change` must not
  // call the model) and answers it as it now stands.
  Result<WindowGeometry> change_geometry(const std::string& label, const std::function<void(WindowGeometry&)>& change);
  // The window has the focus and every other window has lost it.
  Status focus_only(const std::string& label);
  // Hands `event` to the window's handler (when it still has one).
  void deliver(const std::string& label, WindowEvent event, Deliver when);
  // The person asked to close the window: the handler may hold it open
  // (`kept` runs), otherwise `close` runs; either on the same thread, after
  // the handler.
  void request_close(const std::string& label, Deliver when, std::function<void()> close,
                     std::function<void()> kept = {});
  // Forgets the window and the views it still holds (returned, in order, for
  // the engine to take down), tells its handler it is gone and, when it was
  // the last window, asks the loop to exit.
  std::vector<std::string> drop_window(const std::string& label, Deliver when);

  // ---- web views ----
  Status add_view(const std::string& window, const std::string& label, bool commands);
  bool has_view(const std::string& label) const;
  std::vector<std::string> view_labels() const;
  // In the order they were added (a moved view goes last); the first is the window's primary view.
  std::vector<std::string> views_of(const std::string& window) const;
  std::optional<std::string> window_of(const std::string& label) const;
  Result<std::string> view_url(const std::string& label) const;
  Status move_view(const std::string& label, const std::string& window);
  // Puts the view first among its window's views.
  void make_primary(const std::string& label);
  // Forgets the view and its page's listeners; false when nothing had that label.
  bool drop_view(const std::string& label);
  // A new document replaced the page: its listeners are gone.
  void page_started(const std::string& label, const std::string& url);
  // The page moved to another address within its document: its listeners stay.
  void page_moved(const std::string& label, const std::string& url);
  // The view's page is one of the program's own (its origin is the app scheme's).
  bool local_page(const std::string& label) const;
  bool has_commands(const std::string& label) const;

  // ---- schemes ----
  void register_scheme(const std::string& scheme, SchemeHandler handler);
  std::vector<std::string> schemes() const;
  // The scheme of one of the registered scheme addresses, or "".
  std::string served_scheme_of(std::string_view url) const;
  // Hands a page's request to its scheme's handler with the asking view's
  // label, on the calling thread; a scheme nobody serves is answered 404.
  void handle_scheme(const std::string& label, SchemeRequest request, SchemeResponder respond) const;

  // ---- commands and events ----
  void set_command_handler(CommandAccessCheck check, CommandHandler handler);
  // A call from the page of `label` through the gate, on the calling thread;
  // settles `respond` exactly once.
  void handle_command(const std::string& label, std::string name, Json arguments, CommandResponder respond);
  // The views whose pages listen to `event` (all of them for `emit_to_all`).
  std::vector<std::string> listeners_of(const std::string& event) const;
  bool listens(const std::string& label, const std::string& event) const;

  // ---- menu ----
  void set_menu(std::vector<MenuItem> menu);
  std::vector<MenuItem> menu() const;
  void set_menu_handler(MenuHandler handler);
  // A menu item was chosen: its handler runs on the calling thread.
  void menu_chosen(const std::string& item_id) const;

  // The sentences for a label that names nothing, or names one twice.
  static std::string window_exists_message(std::string_view label);
  static std::string webview_exists_message(std::string_view label);

 private:
  struct Window {
    WindowGeometry geometry;
    WindowEventHandler handler;
    std::vector<std::string> views;
  };
  struct View {
    std::string window;
    bool commands = false;
    std::string url;
  };

  const SchemeAddress address_;
  RunLoop loop_;
  CommandGate gate_;
  mutable std::mutex mutex_;
  std::map<std::string, Window> windows_;
  std::map<std::string, View> views_;
  std::map<std::string, SchemeHandler> schemes_;
  std::vector<MenuItem> menu_;
  MenuHandler menu_handler_;
};

}  // namespace elvast::shell
