// What the X server shows, for desktop checks written as scripts:
//   desktop_x_probe windows
//     the window manager's client windows, then the popups it leaves alone
//     (drop-down menus over their window), as JSON: {"manager": true when one
//     runs, "active": the focused window's id, "windows": [{id, pid, name, x, y,
//     width, height, shown, owner, frame, popup, maximized}]}
//     (x and y on the screen; owner is the window it is transient for; frame
//     is what the window manager draws round it: [left, right, top, bottom];
//     maximized is what the window manager says of it)
//   desktop_x_probe move <id> <x> <y>
//     asks for the window at a new place, as a drag of its frame ends
//   desktop_x_probe ask <id> close | maximize | restore
//     asks the window manager to act on the window, as its own title bar,
//     keys or a panel would
//   desktop_x_probe shot <png> <x> <y> <width> <height> <rrggbb>
//     photographs the whole screen into <png> and prints the share of the
//     rectangle's pixels that show the colour
//   desktop_x_probe keys <keysym>...
//     presses and lets go of each key in turn (F10, Down, Return, ...); a
//     chord names its keys joined by "+" (Control_L+k)
//   desktop_x_probe click <x> <y> | pointer <x> <y>
//     a quick click of the first button at a place on the screen; the
//     pointer moved there
//   desktop_x_probe press <x> <y> | release <x> <y>
//     the first button goes down, or up, at a place on the screen; the
//     button stays down between the two, so that a check can move the
//     pointer (with `pointer` or `path`) and photograph the screen mid-drag
//   desktop_x_probe path <x> <y> <to x> <to y> <steps> [let-go]
//     the pointer goes from one place to the other in even steps, 30 ms
//     apart, as a hand moves it, whatever the buttons hold; with let-go the
//     first button goes up as soon as it arrives, as a quick hand drops
//   desktop_x_probe warp-click <x> <y>
//     the pointer jumps to a place with no path, as a remote desktop or a
//     pen tablet puts it, and clicks there at once
//   desktop_x_probe type <text> [<x> <y>]
//     types the text (letters, spaces and "{Keysym}") and then, given a place
//     on the screen, clicks there, all at once with no pause, as a quick
//     person on a busy computer
//   desktop_x_probe tooltips
//     the tooltips shown on the screen as JSON: [{x, y, width, height}] (a
//     program draws each as a window of its own, over every other)
//   desktop_x_probe grabbed
//     "held" when a client holds the pointer (a window being moved), else "free"
//   desktop_x_probe drag <x> <y> <to x> <to y>
//     presses the first button at a place, waits until the window manager
//     holds the pointer (a window's edge starts a resize), moves it to the
//     other place and lets go, as a person drags a window's edge
//   desktop_x_probe paints <seconds>
//     how often anything was drawn on the screen over that many seconds, as
//     JSON: {"paints": the drawings the server reported, "windows": {id: count},
//     "first": [{window, at (seconds in), x, y, width, height}] of the first few}
//     (every shown window of the screen is watched, those inside a window
//     manager's frame too, and a drawing reported once however large)
//   desktop_x_probe carry <x> <y> <to x> <to y>
//     the same, but the pointer first moves a little with the button held
//     before waiting for the window manager, as a window is carried by its title bar
//     (the page starts the move only once the held button moves)
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

std::vector<unsigned long> property(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> values;
  const Atom atom = XInternAtom(display, name, True);
  if (atom == None) return values;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32)
      values.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
  }
  return values;
}

Json window_json(Display* display, Window window, bool popup) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return nullptr;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  char* name = nullptr;
  XFetchName(display, window, &name);
  Window owner = 0;
  XGetTransientForHint(display, window, &owner);
  const auto pid = property(display, window, "_NET_WM_PID", XA_CARDINAL);
  auto frame = property(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  frame.resize(4, 0);
  const auto states = property(display, window, "_NET_WM_STATE", XA_ATOM);
  const auto has_state = [&](const char* state) {
    const Atom atom = XInternAtom(display, state, True);
    return atom != None && std::find(states.begin(), states.end(), atom) != states.end();
  };
  Json described{{"id", window},
                 {"pid", pid.empty() ? Json(nullptr) : Json(pid.front())},
                 {"name", name ? name : ""},
                 {"x", x},
                 {"y", y},
                 {"width", attributes.width},
                 {"height", attributes.height},
                 {"shown", attributes.map_state == IsViewable},
                 {"owner", owner},
                 {"frame", frame},
                 {"popup", popup},
                 {"maximized", has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ")}};
  if (name) XFree(name);
  return described;
}

// The top-level windows the window manager does not manage that are menus
// dropped from a window of theirs.
std::vector<Window> popup_windows(Display* display) {
  std::vector<Window> popups;
  const Atom menus[] = {XInternAtom(display, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", True),
                        XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", True)};
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return popups;
  for (unsigned at = 0; at < count; ++at) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, children[at], &attributes) || !attributes.override_redirect) continue;
    for (unsigned long type : property(display, children[at], "_NET_WM_WINDOW_TYPE", XA_ATOM)) {
      if (type != None && (type == menus[0] || type == menus[1])) {
        popups.push_back(children[at]);
        break;
      }
    }
  }
  if (children != nullptr) XFree(children);
  return popups;
}

// The client windows under `parent`, down to the depth a frame puts them:
// those the window manager marked with WM_STATE, as ICCCM has it.
void marked_clients(Display* display, Window parent, int depth, std::vector<unsigned long>& found) {
  Window root = 0, up = 0, *children = nullptr;
  unsigned count = 0;
  if (depth == 0 || !XQueryTree(display, parent, &root, &up, &children, &count)) return;
  const Atom state = XInternAtom(display, "WM_STATE", True);
  for (unsigned at = 0; at < count; ++at) {
    if (state != None && !property(display, children[at], "WM_STATE", state).empty()) {
      found.push_back(children[at]);
    } else {
      marked_clients(display, children[at], depth - 1, found);
    }
  }
  if (children != nullptr) XFree(children);
}

// The client windows the window manager lists, or, where it keeps no list
// (a Wayland compositor's X server), those it marked.
std::vector<unsigned long> client_windows(Display* display) {
  auto listed = property(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
  if (listed.empty()) marked_clients(display, DefaultRootWindow(display), 3, listed);
  return listed;
}

Json windows(Display* display) {
  const Window root = DefaultRootWindow(display);
  Json listed = Json::array();
  for (unsigned long id : client_windows(display)) {
    if (auto described = window_json(display, static_cast<Window>(id), false); !described.is_null()) listed.push_back(described);
  }
  for (Window popup : popup_windows(display)) {
    if (auto described = window_json(display, popup, true); !described.is_null()) listed.push_back(described);
  }
  const bool manager = !property(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty();
  const auto active = property(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return Json{{"manager", manager}, {"active", active.empty() ? 0UL : active.front()}, {"windows", listed}};
}

Json tooltips(Display* display) {
  Json shown = Json::array();
  const Atom tooltip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", True);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (tooltip == None || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
  for (unsigned at = 0; at < count; ++at) {
    const auto kinds = property(display, children[at], "_NET_WM_WINDOW_TYPE", XA_ATOM);
    XWindowAttributes attributes{};
    if (std::find(kinds.begin(), kinds.end(), tooltip) == kinds.end() ||
        !XGetWindowAttributes(display, children[at], &attributes) || attributes.map_state != IsViewable) {
      continue;
    }
    shown.push_back({{"x", attributes.x}, {"y", attributes.y}, {"width", attributes.width}, {"height", attributes.height}});
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// The share of the rectangle's pixels within a few steps of the colour.
double share(GdkPixbuf* pixels, int left, int top, int width, int height, unsigned colour) {
  const int channels = gdk_pixbuf_get_n_channels(pixels), stride = gdk_pixbuf_get_rowstride(pixels);
  const guchar* data = gdk_pixbuf_get_pixels(pixels);
  const int want[] = {static_cast<int>(colour >> 16 & 0xff), static_cast<int>(colour >> 8 & 0xff),
                      static_cast<int>(colour & 0xff)};
  long seen = 0, matching = 0;
  for (int y = std::max(0, top); y < std::min(top + height, gdk_pixbuf_get_height(pixels)); ++y) {
    for (int x = std::max(0, left); x < std::min(left + width, gdk_pixbuf_get_width(pixels)); ++x) {
      const guchar* p = data + y * stride + x * channels;
      ++seen;
      if (std::abs(p[0] - want[0]) <= 8 && std::abs(p[1] - want[1]) <= 8 && std::abs(p[2] - want[2]) <= 8) ++matching;
    }
  }
  return seen == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(seen);
}

// Whether a client holds the pointer, asked without ever taking it: the grab
// is asked on a window that is never shown, which the server refuses as
// already grabbed while another client holds the pointer and as not viewable
// while none does. A grab that could succeed would hold the pointer for a
// moment whenever it is free, and one that fell between the program letting
// go of a press on its frame and the window manager's grab for the resize
// made that grab fail: the window manager then drops the resize.
bool pointer_held(Display* display) {
  static const Window never_shown =
      XCreateWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
  const int grabbed = XGrabPointer(display, never_shown, False, 0, GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
  if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
  XSync(display, False);
  return grabbed == AlreadyGrabbed;
}

// The window on the screen's root that holds the pointer's place: the frame
// the window manager put round a window, or none over the bare screen.
Window top_level_under_pointer(Display* display) {
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &x, &y, &mask);
  return child;
}

// Waits up to `patience` for a grab to take the pointer out of `top`, which
// must have been watched (LeaveWindowMask) since before the press. The window
// manager resizes or moves from a window of its own outside every frame, so
// the server tells the frame the pointer left it for a grab; the program's
// own hold of the press, and the window manager's short hold of a press on a
// window it frames, are inside the frame and tell it nothing.
bool grab_took_pointer_from(Display* display, Window top, std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    XEvent event{};
    while (XCheckTypedWindowEvent(display, top, LeaveNotify, &event)) {
      if (event.xcrossing.mode == NotifyGrab) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Bounded, since the library may already have read the event off the
    // connection while answering another call.
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
  }
}

void point_at(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  usleep(30'000);
}

// Gives whether the window manager took the pointer after the press (and,
// with `nudge`, a first small move).
bool drag(Display* display, int from_x, int from_y, int to_x, int to_y, bool nudge = false) {
  point_at(display, from_x, from_y);
  const Window top = top_level_under_pointer(display);
  if (top != None) XSelectInput(display, top, LeaveWindowMask);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  if (nudge) {
    point_at(display, from_x + (to_x > from_x ? 4 : to_x < from_x ? -4 : 0), from_y + (to_y > from_y ? 4 : to_y < from_y ? -4 : 0));
    point_at(display, from_x + (to_x > from_x ? 8 : to_x < from_x ? -8 : 0), from_y + (to_y > from_y ? 8 : to_y < from_y ? -8 : 0));
  }
  const bool held = top != None && grab_took_pointer_from(display, top, std::chrono::seconds(20));
  for (int step = 1; step <= 10; ++step) {
    point_at(display, from_x + (to_x - from_x) * step / 10, from_y + (to_y - from_y) * step / 10);
  }
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  return held;
}

// A request to the window manager about a window, sent to the root window as
// pagers and panels send it.
bool ask_manager(Display* display, Window window, const std::string& what) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.format = 32;
  if (what == "close") {
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // from a pager: the person asked
  } else if (what == "maximize" || what == "restore") {
    event.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    event.xclient.data.l[0] = what == "maximize" ? 1 : 0;  // add or remove
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = 2;
  } else {
    return false;
  }
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XSync(display, False);
  return true;
}

// Every shown window that can be drawn in, the screen's own first.
std::vector<Window> drawn_windows(Display* display) {
  std::vector<Window> found;
  std::vector<Window> left = {DefaultRootWindow(display)};
  while (!left.empty()) {
    const Window window = left.back();
    left.pop_back();
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) continue;
    for (unsigned int at = 0; at < count; ++at) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[at], &attributes)) continue;
      if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
      found.push_back(children[at]);
      left.push_back(children[at]);
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

// Watches every shown window for `seconds` and counts what the server says was
// drawn in each: a program whose screen does not change draws nothing.
Json paints(Display* display, double seconds) {
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(display, &event_base, &error_base)) return Json{{"error", "the X server has no DAMAGE"}};
  std::map<Window, int> counts;
  Json first = Json::array();
  const auto start = std::chrono::steady_clock::now();
  for (const Window window : drawn_windows(display)) {
    XDamageCreate(display, window, XDamageReportRawRectangles);
    counts[window] = 0;
  }
  XSync(display, False);
  // A new watch reports its whole window once, for what was drawn before it.
  while (XPending(display) > 0) {
    XEvent event{};
    XNextEvent(display, &event);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    while (XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type != event_base + XDamageNotify) continue;
      const auto* damage = reinterpret_cast<XDamageNotifyEvent*>(&event);
      auto found = counts.find(damage->drawable);
      if (found == counts.end()) continue;
      ++found->second;
      if (first.size() < 12) {
        const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
        first.push_back(Json{{"window", damage->drawable}, {"at", std::round(at.count() * 100) / 100},
                             {"x", damage->area.x}, {"y", damage->area.y}, {"width", damage->area.width},
                             {"height", damage->area.height}});
      }
    }
    usleep(20'000);
  }
  Json answer{{"paints", 0}, {"windows", Json::object()}, {"first", std::move(first)}};
  for (const auto& [window, count] : counts) {
    if (count == 0) continue;
    answer["paints"] = answer["paints"].get<int>() + count;
    answer["windows"][std::to_string(window)] = count;
  }
  return answer;
}

int usage() {
  std::fputs("usage: desktop_x_probe windows | move <id> <x> <y> | ask <id> close|maximize|restore | "
             "shot <png> <x> <y> <width> <height> <rrggbb> | "
             "keys <keysym>... | click <x> <y> | pointer <x> <y> | press <x> <y> | release <x> <y> | path <x> <y> <to x> <to y> <steps> [let-go] | warp-click <x> <y> | type <text> [<x> <y>] | tooltips | grabbed | "
             "drag <x> <y> <to x> <to y> | carry <x> <y> <to x> <to y> | paints <seconds>\n",
             stderr);
  return 2;
}

// Each key goes down and up, and the server has taken it before the next;
// "Control_L+k" holds the keys before the last while the last is pressed.
bool press_keys(Display* display, int count, char** names) {
  for (int at = 0; at < count; ++at) {
    std::vector<KeyCode> chord;
    std::string name = names[at];
    for (std::size_t start = 0;;) {
      const std::size_t plus = name.find('+', start + 1);
      const KeySym symbol = XStringToKeysym(name.substr(start, plus == std::string::npos ? plus : plus - start).c_str());
      const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
      if (code == 0) return false;
      chord.push_back(code);
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    for (KeyCode code : chord) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto code = chord.rbegin(); code != chord.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XSync(display, False);
    // A menu opens on one key and takes the next only once it is shown.
    usleep(150'000);
  }
  return true;
}

// Every key of the text goes down and up, a capital with Shift held, with
// nothing waited for in between; "{Name}" is the key of that name.
bool type_text(Display* display, const std::string& text) {
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  for (std::size_t at = 0; at < text.size(); ++at) {
    std::string name(1, static_cast<char>(std::tolower(static_cast<unsigned char>(text[at]))));
    if (text[at] == ' ') name = "space";
    if (const auto end = text.find('}', at); text[at] == '{' && end != std::string::npos) {
      name = text.substr(at + 1, end - at - 1);
      at = end;
    }
    const KeySym symbol = XStringToKeysym(name.c_str());
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) return false;
    const bool capital = name.size() == 1 && std::isupper(static_cast<unsigned char>(text[at])) != 0;
    if (capital) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (capital) XTestFakeKeyEvent(display, shift, False, CurrentTime);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // An X probe reads the X server, the one beside a Wayland compositor too.
  gdk_set_allowed_backends("x11");
  if (argc < 2 || !gtk_init_check(nullptr, nullptr)) return usage();
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // A window listed a moment ago may be gone by the time it is read (a popup
  // closing): the read fails and the window is left out, where the
  // toolkit's own handler would end the probe over it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const std::string command = argv[1];
  if (command == "windows") {
    std::puts(windows(display).dump().c_str());
    return 0;
  }
  if (command == "move" && argc == 5) {
    XMoveWindow(display, static_cast<Window>(std::stoul(argv[2])), std::stoi(argv[3]), std::stoi(argv[4]));
    XSync(display, False);
    return 0;
  }
  if (command == "ask" && argc == 4) {
    return ask_manager(display, static_cast<Window>(std::stoul(argv[2])), argv[3]) ? 0 : usage();
  }
  if (command == "shot" && argc == 8) {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (pixels == nullptr || !gdk_pixbuf_save(pixels, argv[2], "png", nullptr, nullptr)) return 1;
    std::printf("%.4f\n", share(pixels, std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]), std::stoi(argv[6]),
                                static_cast<unsigned>(std::stoul(argv[7], nullptr, 16))));
    g_object_unref(pixels);
    return 0;
  }
  if (command == "keys" && argc >= 3) return press_keys(display, argc - 2, argv + 2) ? 0 : 2;
  if ((command == "click" || command == "pointer") && argc == 4) {
    XTestFakeMotionEvent(display, -1, std::stoi(argv[2]), std::stoi(argv[3]), CurrentTime);
    if (command == "click") {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
    return 0;
  }
  if (command == "path" && (argc == 7 || (argc == 8 && std::string(argv[7]) == "let-go"))) {
    const int from_x = std::stoi(argv[2]), from_y = std::stoi(argv[3]), to_x = std::stoi(argv[4]), to_y = std::stoi(argv[5]);
    const int steps = std::max(1, std::stoi(argv[6]));
    for (int step = 1; step <= steps; ++step) {
      point_at(display, from_x + (to_x - from_x) * step / steps, from_y + (to_y - from_y) * step / steps);
    }
    if (argc == 8) {
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XSync(display, False);
    }
    return 0;
  }
  if ((command == "press" || command == "release") && argc == 4) {
    point_at(display, std::stoi(argv[2]), std::stoi(argv[3]));
    XTestFakeButtonEvent(display, 1, command == "press" ? True : False, CurrentTime);
    XSync(display, False);
    return 0;
  }
  if (command == "type" && (argc == 3 || argc == 5)) {
    if (!type_text(display, argv[2])) return 2;
    if (argc == 3) {
      XSync(display, False);
      return 0;
    }
    XTestFakeMotionEvent(display, -1, std::stoi(argv[3]), std::stoi(argv[4]), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
  }
  if (command == "warp-click" && argc == 4) {
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, std::stoi(argv[2]), std::stoi(argv[3]));
    XSync(display, False);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    return 0;
  }
  if (command == "tooltips") {
    std::puts(tooltips(display).dump().c_str());
    return 0;
  }
  if (command == "paints" && argc == 3) {
    std::puts(paints(display, std::stod(argv[2])).dump().c_str());
    return 0;
  }
  if (command == "grabbed") {
    std::puts(pointer_held(display) ? "held" : "free");
    return 0;
  }
  if ((command == "drag" || command == "carry") && argc == 6) {
    return drag(display, std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]), command == "carry") ? 0
                                                                                                                             : 1;
  }
  return usage();
}
