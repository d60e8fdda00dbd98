// The games player's window on an X server, seen through a connection of
// its own (XCB, whose calls may come from any thread and answer failures as
// values, so a window that went away is never fatal): found by the process
// id it announces in _NET_WM_PID, made transient for the main window so that
// the window manager keeps it above the room and with it, and moved, shown,
// hidden, closed and raised by the requests a pager would send.
// On Wayland no client may place another's window, nor learn where its own
// stands. Where the compositor runs an X server beside it (Xwayland), the
// player draws there and its window is found, sized to the stage, shown,
// hidden, closed and raised the same way, its place left to the compositor.
// The program's headers come first: Xlib's macros (Status, None, Bool…)
// would otherwise rewrite the names they declare.
#include "platform/webkit/webkit_glue.h"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace elvast::webkit {

namespace {

using shell::ScreenRect;
using shell::WindowHandle;

// Frames of a reparenting window manager hold the clients one or two levels
// down; nothing deeper is a top-level window.
constexpr int kPlayerWindowDepth = 3;
// The source of an activation request from a pager, which window managers honour.
constexpr std::uint32_t kPagerSource = 2;
// How long a window manager may take to let a withdrawn window go.
constexpr auto kWithdrawalLimit = std::chrono::milliseconds(250);

// Who decides where the player's window stands: this program on an X11
// display, the compositor on Wayland's X server.
enum class Placement { exact, compositor };

// What the room can do with the player's window on Wayland, said where the
// room reports its state.
constexpr std::string_view kSizedNote =
    "On Wayland the room opens in a window of its own, sized to the stage, where your desktop places it.";
constexpr std::string_view kUnseenNote =
    "On Wayland without Xwayland, Elvast cannot find the room's window: your desktop places it, and it stays shown "
    "until you leave the room.";

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XcbReply<Reply> owned_reply(Reply* reply) {
  return XcbReply<Reply>(reply, &std::free);
}

class X11PlayerWindows final : public shell::PlayerWindows {
 public:
  X11PlayerWindows(xcb_connection_t* connection, Placement placement) : connection_(connection), placement_(placement) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    pid_ = atom("_NET_WM_PID");
    transient_for_ = atom("WM_TRANSIENT_FOR");
    protocols_ = atom("WM_PROTOCOLS");
    delete_window_ = atom("WM_DELETE_WINDOW");
    active_window_ = atom("_NET_ACTIVE_WINDOW");
    user_time_ = atom("_NET_WM_USER_TIME");
    state_ = atom("WM_STATE");
  }
  ~X11PlayerWindows() override { xcb_disconnect(connection_); }
  X11PlayerWindows(const X11PlayerWindows&) = delete;
  X11PlayerWindows& operator=(const X11PlayerWindows&) = delete;

  std::optional<WindowHandle> find(std::uint32_t process_id, WindowHandle owner) override {
    drain_errors();
    const auto found = search(root_, process_id, kPlayerWindowDepth);
    if (!found) return std::nullopt;
    if (owner != 0) {
      const auto window = static_cast<xcb_window_t>(owner);
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, *found, transient_for_, XCB_ATOM_WINDOW, 32, 1, &window);
      xcb_flush(connection_);
    }
    return static_cast<WindowHandle>(*found);
  }

  bool is_window(WindowHandle window) override { return attributes(window) != nullptr; }

  std::optional<ScreenRect> rect(WindowHandle window) override {
    const auto id = static_cast<xcb_window_t>(window);
    auto geometry = owned_reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr));
    auto origin = owned_reply(
        xcb_translate_coordinates_reply(connection_, xcb_translate_coordinates(connection_, id, root_, 0, 0), nullptr));
    if (!geometry || !origin) return std::nullopt;
    ScreenRect seen{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    // Where the compositor keeps the place, the window stands where it was
    // asked to as far as the room can tell: only its size can differ.
    if (placement_ == Placement::compositor) {
      if (auto asked = placed(window)) {
        seen.x = asked->x;
        seen.y = asked->y;
      }
    }
    return seen;
  }

  void move(WindowHandle window, const ScreenRect& rect) override {
    drain_errors();
    {
      std::lock_guard lock(mutex_);
      placed_[window] = rect;
    }
    configure(window, rect);
    xcb_flush(connection_);
  }

  bool is_visible(WindowHandle window) override {
    auto seen = attributes(window);
    return seen && seen->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  void show(WindowHandle window, bool visible) override {
    drain_errors();
    const auto id = static_cast<xcb_window_t>(window);
    if (!visible) {
      // Withdrawn as a client withdraws its own window, so that the window
      // manager lets it go (an iconic window would take the room with it).
      xcb_unmap_window(connection_, id);
      xcb_unmap_notify_event_t notice{};
      notice.response_type = XCB_UNMAP_NOTIFY;
      notice.event = root_;
      notice.window = id;
      xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&notice));
      xcb_flush(connection_);
      return;
    }
    // A map asked for while the window manager still lets the window go is
    // lost with it; the withdrawal takes it a moment.
    wait_until_withdrawn(id);
    // A user time of 0 asks the window manager not to give it the focus.
    const std::uint32_t never = 0;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, user_time_, XCB_ATOM_CARDINAL, 32, 1, &never);
    xcb_map_window(connection_, id);
    // The window manager places a window it takes anew by its own rule;
    // the stage's place is asked for again.
    if (auto asked = placed(window)) configure(window, *asked);
    xcb_flush(connection_);
  }

  void request_close(WindowHandle window) override {
    drain_errors();
    const auto id = static_cast<xcb_window_t>(window);
    if (!takes_delete_request(id)) {
      // A window that does not take the request: its process is asked instead.
      if (auto process = number_property(id, pid_); process && *process > 0)
        ::kill(static_cast<pid_t>(*process), SIGTERM);
      return;
    }
    send_message(id, id, XCB_EVENT_MASK_NO_EVENT, protocols_, delete_window_);
    xcb_flush(connection_);
  }

  void bring_to_front(WindowHandle window) override {
    drain_errors();
    const auto id = static_cast<xcb_window_t>(window);
    send_message(root_, id, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, active_window_,
                 kPagerSource);
    // Without a window manager the request has no reader; the stacking is asked for directly.
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection_);
  }

 private:
  // A client message about `window` of `type` with its first word, the
  // second being the current time.
  void send_message(xcb_window_t to, xcb_window_t window, std::uint32_t mask, xcb_atom_t type, std::uint32_t first) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, to, mask, reinterpret_cast<const char*>(&message));
  }

  xcb_atom_t atom(const char* name) {
    auto reply = owned_reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  XcbReply<xcb_get_window_attributes_reply_t> attributes(WindowHandle window) {
    return owned_reply(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, static_cast<xcb_window_t>(window)), nullptr));
  }

  std::optional<std::uint32_t> number_property(xcb_window_t window, xcb_atom_t name) {
    auto reply = owned_reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  }

  // Until the window manager let the window go, within the limit: its
  // state dropped (or set withdrawn) and the window back on the root from
  // the manager's frame; at once where no manager took it.
  void wait_until_withdrawn(xcb_window_t window) {
    const auto until = std::chrono::steady_clock::now() + kWithdrawalLimit;
    while (!withdrawn(window) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool withdrawn(xcb_window_t window) {
    auto state = owned_reply(
        xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, state_, state_, 0, 1), nullptr));
    const bool managed = state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4 &&
                         *static_cast<const std::uint32_t*>(xcb_get_property_value(state.get())) != 0;
    auto tree = owned_reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    return !managed && (!tree || tree->parent == root_);
  }

  bool takes_delete_request(xcb_window_t window) {
    auto reply = owned_reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, protocols_, XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!reply || reply->format != 32) return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < count; ++i) {
      if (atoms[i] == delete_window_) return true;
    }
    return false;
  }

  // The first shown window of the process, the tree walked from the top:
  // a window the player keeps unmapped (a group leader) is not its room.
  std::optional<xcb_window_t> search(xcb_window_t parent, std::uint32_t process_id, int depth) {
    auto tree = owned_reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, parent), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const std::vector<xcb_window_t> windows(children, children + xcb_query_tree_children_length(tree.get()));
    for (xcb_window_t window : windows) {
      if (number_property(window, pid_) != process_id) continue;
      auto seen = attributes(window);
      if (seen && seen->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !seen->override_redirect &&
          seen->map_state != XCB_MAP_STATE_UNMAPPED) {
        return window;
      }
    }
    if (depth <= 1) return std::nullopt;
    for (xcb_window_t window : windows) {
      if (auto found = search(window, process_id, depth - 1)) return found;
    }
    return std::nullopt;
  }

  std::optional<ScreenRect> placed(WindowHandle window) {
    std::lock_guard lock(mutex_);
    auto it = placed_.find(window);
    if (it == placed_.end()) return std::nullopt;
    return it->second;
  }

  // Asks for the window's size, and on an X11 display for its place too.
  void configure(WindowHandle window, const ScreenRect& rect) {
    const auto id = static_cast<xcb_window_t>(window);
    const std::uint32_t size[] = {static_cast<std::uint32_t>(rect.width), static_cast<std::uint32_t>(rect.height)};
    if (placement_ == Placement::compositor) {
      xcb_configure_window(connection_, id, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
      return;
    }
    const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.x), static_cast<std::uint32_t>(rect.y), size[0], size[1]};
    xcb_configure_window(connection_, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
  }

  // Requests sent without waiting report their failures (a window that
  // went away meanwhile) as events, which nothing else reads here.
  void drain_errors() {
    while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
  }

  xcb_connection_t* connection_;
  Placement placement_;
  std::mutex mutex_;
  std::map<WindowHandle, ScreenRect> placed_;
  xcb_window_t root_ = 0;
  xcb_atom_t pid_ = 0, transient_for_ = 0, protocols_ = 0, delete_window_ = 0, active_window_ = 0, user_time_ = 0,
             state_ = 0;
};

void on_toplevel_realized(GtkWidget* widget, gpointer data) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  static_cast<WebKitShell*>(data)->window_realized(widget, static_cast<WindowHandle>(gdk_x11_window_get_xid(window)));
}

}  // namespace

void watch_native_window(WebKitShell& shell, GtkWidget* window) {
  g_signal_connect(window, "realize", G_CALLBACK(on_toplevel_realized), &shell);
}

void WebKitShell::window_realized(GtkWidget* widget, shell::WindowHandle native) {
  std::lock_guard lock(mutex_);
  for (auto& [label, window] : windows_) {
    if (window.widget == widget) window.native = native;
  }
}

shell::WindowHandle WebKitShell::native_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto found = windows_.find(label);
  return found == windows_.end() ? 0 : found->second.native;
}

namespace {

// A connection to the X server named, or to the one DISPLAY names.
xcb_connection_t* connect_x_server(const char* name) {
  xcb_connection_t* connection = xcb_connect(name, nullptr);
  if (!xcb_connection_has_error(connection)) return connection;
  xcb_disconnect(connection);
  return nullptr;
}

}  // namespace

void WebKitShell::see_player_windows() {
  std::call_once(player_windows_made_, [this] {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    if (GDK_IS_X11_DISPLAY(display)) {
      if (auto* connection = connect_x_server(gdk_display_get_name(display))) {
        player_windows_ = std::make_shared<X11PlayerWindows>(connection, Placement::exact);
      }
      return;
    }
    if (!GDK_IS_WAYLAND_DISPLAY(display)) return;
    // The compositor's X server, started for its first client where it
    // waits to be asked.
    auto* connection = std::getenv("DISPLAY") != nullptr ? connect_x_server(nullptr) : nullptr;
    if (connection == nullptr) {
      player_window_note_ = std::string(kUnseenNote);
      return;
    }
    player_windows_ = std::make_shared<X11PlayerWindows>(connection, Placement::compositor);
    player_window_note_ = std::string(kSizedNote);
  });
}

std::shared_ptr<shell::PlayerWindows> WebKitShell::player_windows() {
  see_player_windows();
  return player_windows_;
}

std::optional<std::string> WebKitShell::player_window_note() {
  see_player_windows();
  return player_window_note_;
}

}  // namespace elvast::webkit
