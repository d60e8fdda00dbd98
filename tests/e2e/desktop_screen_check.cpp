// The desktop window as a person handles it, seen on the screen: on a display
// of its own, larger than the window the program first opens, with a window
// manager (and, with --composited, a compositing manager), the launcher,
// settings and account popups and a tab's menu are opened in the window as
// it first comes, once it was resized, once the window manager moved it and
// while it is maximised, and found drawn under their button (neither black
// nor shifted inside their window; exactly the panel without a compositor,
// and with one a see-through margin round it); the program's undecorated
// window is resized by its right edge and by its bottom-right corner with the
// pointer; a resize closes the open popup; the pointer brought onto an edge
// or a corner shows its resize cursor; the first click on a toolbar button
// right after it opens that button's popup, and no tooltip shows over it even
// when the click came the instant the pointer landed; and a quick flick on
// the tab strip leaves the window free of the pointer, as does a press let go
// before the window manager took the pointer, while a double click there
// maximises and restores it.
// Each step is photographed from the X root and saved.
// Usage: desktop_screen_check <elvast> <screenshot folder> [--composited]
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop_work_folder.h"
#include "platform/webkit/virtual_display.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

int fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  return 1;
}

// Starts a helper program on the display; it goes with this check.
pid_t start_helper(const std::vector<std::string>& command, const std::string& log) {
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::freopen(log.c_str(), "a", stdout);
    std::freopen(log.c_str(), "a", stderr);
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

bool wait_until(const std::function<bool()>& test, std::chrono::milliseconds patience = 30s) {
  for (auto until = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < until;) {
    if (test()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return test();
}

// The 32-bit items a window's property holds (none when it is not set).
std::vector<unsigned long> window_property(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> items;
  Atom property = XInternAtom(display, name, True);
  if (property == None) return items;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    if (format == 32) items.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    XFree(data);
  }
  return items;
}

// The windows a property of the root lists (none when it is not set).
std::vector<Window> root_windows_property(Display* display, const char* name) {
  const auto items = window_property(display, DefaultRootWindow(display), name, XA_WINDOW);
  return {items.begin(), items.end()};
}

// Whether the window manager reports the window maximised both ways.
bool reported_maximised(Display* display, Window window) {
  const auto states = window_property(display, window, "_NET_WM_STATE", XA_ATOM);
  const auto has = [&](const char* name) {
    const Atom state = XInternAtom(display, name, True);
    return state != None && std::find(states.begin(), states.end(), state) != states.end();
  };
  return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
}

// The top-level client windows the window manager lists.
std::vector<Window> client_windows(Display* display) { return root_windows_property(display, "_NET_CLIENT_LIST"); }

// Where a window is on the screen, when it is shown.
std::optional<Rect> shown_area(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) return std::nullopt;
  return Rect{x, y, attributes.width, attributes.height};
}

// The shown client window of that title, if any.
std::optional<std::pair<Window, Rect>> shown_client_named(Display* display, const std::string& title) {
  for (Window window : client_windows(display)) {
    char* name = nullptr;
    XFetchName(display, window, &name);
    const bool named = name != nullptr && title == name;
    if (name != nullptr) XFree(name);
    if (auto area = named ? shown_area(display, window) : std::nullopt) return std::pair{window, *area};
  }
  return std::nullopt;
}

// The program's windows that are shown, the largest first.
std::vector<std::pair<Window, Rect>> shown_clients(Display* display) {
  std::vector<std::pair<Window, Rect>> shown;
  for (Window window : client_windows(display)) {
    if (auto area = shown_area(display, window)) shown.emplace_back(window, *area);
  }
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
    return a.second.width * a.second.height > b.second.width * b.second.height;
  });
  return shown;
}

class ScreenImage {
 public:
  explicit ScreenImage(GdkPixbuf* pixels) : pixels_(pixels) {}
  ~ScreenImage() {
    if (pixels_ != nullptr) g_object_unref(pixels_);
  }
  ScreenImage(ScreenImage&& other) noexcept : pixels_(std::exchange(other.pixels_, nullptr)) {}
  ScreenImage(const ScreenImage&) = delete;
  ScreenImage& operator=(const ScreenImage&) = delete;

  static ScreenImage shoot() {
    auto* root = gdk_get_default_root_window();
    return ScreenImage(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
  }
  bool save(const fs::path& file) const {
    return pixels_ != nullptr && gdk_pixbuf_save(pixels_, file.c_str(), "png", nullptr, nullptr);
  }
  // How many colours a rectangle shows, and what share of it is black.
  int colours(Rect area) const { return static_cast<int>(visit(area).colours.size()); }
  // How far down an area its first row goes on unchanged: the rows above a
  // drawn panel all look like the first one.
  int unchanged_rows(Rect area) const {
    const auto first = visit({area.x, area.y, area.width, 1}).colours;
    for (int row = 1; row < area.height; ++row) {
      if (visit({area.x, area.y + row, area.width, 1}).colours != first) return row;
    }
    return area.height;
  }
  // A digest of an area's pixels, equal for areas that look the same.
  std::size_t digest(Rect area) const {
    std::size_t seen = 0;
    visit_pixels(area, [&](std::uint32_t colour) { seen = seen * 1000003u ^ colour; });
    return seen;
  }
  // The colour at one point, as 0xRRGGBB.
  std::uint32_t pixel(int x, int y) const {
    std::uint32_t colour = 0;
    visit_pixels({x, y, 1, 1}, [&](std::uint32_t seen) { colour = seen; });
    return colour;
  }
  double black_share(Rect area) const {
    auto seen = visit(area);
    return seen.pixels == 0 ? 1.0 : static_cast<double>(seen.black) / static_cast<double>(seen.pixels);
  }

 private:
  struct Seen {
    std::set<std::uint32_t> colours;
    long pixels = 0, black = 0;
  };
  // Hands each pixel of the area inside the picture to `take`, as 0xRRGGBB.
  void visit_pixels(Rect area, const std::function<void(std::uint32_t)>& take) const {
    if (pixels_ == nullptr) return;
    const int channels = gdk_pixbuf_get_n_channels(pixels_), stride = gdk_pixbuf_get_rowstride(pixels_);
    const guchar* data = gdk_pixbuf_get_pixels(pixels_);
    const int left = std::max(0, area.x), top = std::max(0, area.y);
    const int right = std::min(area.right(), gdk_pixbuf_get_width(pixels_));
    const int bottom = std::min(area.bottom(), gdk_pixbuf_get_height(pixels_));
    for (int y = top; y < bottom; ++y) {
      for (int x = left; x < right; ++x) {
        const guchar* p = data + y * stride + x * channels;
        take(static_cast<std::uint32_t>((p[0] << 16) | (p[1] << 8) | p[2]));
      }
    }
  }
  Seen visit(Rect area) const {
    Seen seen;
    visit_pixels(area, [&](std::uint32_t colour) {
      seen.colours.insert(colour);
      ++seen.pixels;
      if ((colour >> 16) < 8 && ((colour >> 8) & 0xff) < 8 && (colour & 0xff) < 8) ++seen.black;
    });
    return seen;
  }
  GdkPixbuf* pixels_;
};

// Whether two colours differ by no more than `tolerance` in any channel.
bool alike(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

// The window's own pixels in an area of the screen. Under a compositing
// manager every window is drawn off screen first, so these are the window's
// alone, without what other windows lay over it.
std::optional<std::vector<std::uint32_t>> own_pixels(Display* display, Window window, Rect on_screen) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, DefaultRootWindow(display), window, on_screen.x, on_screen.y, &x, &y, &child);
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(on_screen.width), static_cast<unsigned>(on_screen.height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  std::vector<std::uint32_t> pixels;
  for (int row = 0; row < on_screen.height; ++row) {
    for (int column = 0; column < on_screen.width; ++column) {
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row)) & 0xffffffu);
    }
  }
  XDestroyImage(image);
  return pixels;
}

// A picture of one window's own pixels, as it drew them: under a compositing
// manager these are what the window gave the compositor, whatever the screen
// shows of them.
ScreenImage window_image(Window window, int width, int height) {
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), window);
  if (foreign == nullptr) return ScreenImage(nullptr);
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(foreign, 0, 0, width, height);
  g_object_unref(foreign);
  return ScreenImage(pixels);
}

// The windows of one type (_NET_WM_WINDOW_TYPE_…) shown on the screen, which
// the window manager may leave alone: the engine shows a control's title as
// a tooltip window of its own, over every other, and the program's popups
// are drop-down menus of its window.
std::vector<Rect> shown_of_type(Display* display, const char* type_name) {
  std::vector<Rect> shown;
  const Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE", True);
  const Atom wanted = XInternAtom(display, type_name, True);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (kind == None || wanted == None || !XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    return shown;
  }
  for (unsigned at = 0; at < count; ++at) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[at], kind, 0, 8, False, XA_ATOM, &type, &format, &items, &after, &data) != Success ||
        data == nullptr) {
      continue;
    }
    const auto* kinds = reinterpret_cast<const Atom*>(data);
    const bool is_wanted = std::find(kinds, kinds + items, wanted) != kinds + items;
    XFree(data);
    if (auto area = is_wanted ? shown_area(display, children[at]) : std::nullopt) shown.push_back(*area);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

std::vector<Rect> shown_tooltips(Display* display) { return shown_of_type(display, "_NET_WM_WINDOW_TYPE_TOOLTIP"); }

// The program and every process under it, one per line with its state and
// the processor time it has used: a window that stays blank tells whether
// its web process is there, busy, waiting or gone.
std::string process_tree(pid_t root) {
  struct Seen {
    pid_t parent = 0;
    std::string line;
  };
  std::map<pid_t, Seen> all;
  for (const auto& entry : fs::directory_iterator("/proc", std::filesystem::directory_options::skip_permission_denied)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long parent = 0, skip = 0, user = 0, system = 0;
    rest >> state >> parent;
    for (int field = 0; field < 9; ++field) rest >> skip;
    rest >> user >> system;
    all[std::stoi(name)] = {static_cast<pid_t>(parent), name + " " + stat.substr(open + 1, close - open - 1) + " " + state +
                                                            " cpu " + std::to_string((user + system) / sysconf(_SC_CLK_TCK)) + "s"};
  }
  std::string tree;
  std::vector<pid_t> next{root};
  while (!next.empty()) {
    const pid_t at = next.back();
    next.pop_back();
    if (auto found = all.find(at); found != all.end()) tree += "\n  " + found->second.line;
    for (const auto& [pid, seen] : all) {
      if (seen.parent == at) next.push_back(pid);
    }
  }
  return tree;
}

// Which window has the keyboard, as a failure tells it: the main window, a
// popup (a window the window manager leaves alone), none, or another by name.
std::string focus_holder(Display* display, Window main) {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display, &focused, &revert);
  if (focused == None || focused == PointerRoot) return "no window";
  if (focused == DefaultRootWindow(display)) return "the screen";
  // The toolkit focuses a child of its top-level window.
  for (Window at = focused;;) {
    if (at == main) return "the main window";
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, at, &attributes) && attributes.override_redirect) return "a popup";
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, at, &root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) break;
    at = parent;
  }
  char* name = nullptr;
  XFetchName(display, focused, &name);
  std::string named = "window " + std::to_string(focused) + (name ? std::string(" \"") + name + "\"" : std::string());
  if (name != nullptr) XFree(name);
  return named;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

// The name of the cursor the screen shows now, as the program chose it.
std::string cursor_name(Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return "";
  std::string name = image->name != nullptr ? image->name : "";
  XFree(image);
  return name;
}

// The pointer and the keyboard, as a person uses them.
class Person {
 public:
  explicit Person(Display* display) : display_(display) {}
  void move_to(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(30ms);
  }
  // Presses on the window's edge and moves only once the pointer is held,
  // as a person's hand waits for the resize to start.
  bool drag(int from_x, int from_y, int to_x, int to_y) {
    move_to(from_x, from_y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
    const bool taken = wait_until([&] { return pointer_taken(); }, 20s);
    // The program's own hold comes first; the window manager's follows
    // once the program has read the press and asked it to resize.
    std::this_thread::sleep_for(500ms);
    for (int step = 1; step <= 10; ++step) {
      move_to(from_x + (to_x - from_x) * step / 10, from_y + (to_y - from_y) * step / 10);
    }
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
    return taken;
  }
  void click(int x, int y) {
    move_to(x, y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  // A click the instant the pointer arrives, with no motion before or after:
  // all the page under it learnt of the pointer came with that one move.
  void jump_and_click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void right_click(int x, int y) {
    move_to(x, y);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, CurrentTime);
    XFlush(display_);
  }
  // The four button events go in one batch, spaced by the X server itself,
  // so the clicks are as close as a person's however late a busy computer
  // runs this process between them.
  void double_click(int x, int y) {
    move_to(x, y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, 40);
    XTestFakeButtonEvent(display_, 1, True, 80);
    XTestFakeButtonEvent(display_, 1, False, 40);
    XFlush(display_);
  }
  // A quick press that moves and lets go at once, as a hurried hand or a tap
  // does: the page hears the move with the button held, but the button is up
  // before anything the page asks for reaches the window.
  void flick(int from_x, int from_y, int to_x, int to_y) {
    move_to(from_x, from_y);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeMotionEvent(display_, -1, to_x, to_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  void press() {
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XFlush(display_);
  }
  void release() {
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }
  // A press held for a while before the button goes up.
  void hold(int x, int y, std::chrono::milliseconds held) {
    move_to(x, y);
    press();
    std::this_thread::sleep_for(held);
    release();
  }
  void key(KeySym key) {
    const KeyCode pressed = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, pressed, True, CurrentTime);
    XTestFakeKeyEvent(display_, pressed, False, CurrentTime);
    XFlush(display_);
  }
  void chord(KeySym modifier, KeySym key) {
    const KeyCode held = XKeysymToKeycode(display_, modifier), pressed = XKeysymToKeycode(display_, key);
    XTestFakeKeyEvent(display_, held, True, CurrentTime);
    XTestFakeKeyEvent(display_, pressed, True, CurrentTime);
    XTestFakeKeyEvent(display_, pressed, False, CurrentTime);
    XTestFakeKeyEvent(display_, held, False, CurrentTime);
    XFlush(display_);
  }
  // Types plain text (letters, digits and the signs of a path), each key
  // taken by the server before the next, with Shift where the sign needs it.
  void type(const std::string& text) {
    const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
    for (const char sign : text) {
      const std::string name = sign == '/' ? "slash" : sign == '-' ? "minus" : sign == '.' ? "period" : sign == '_' ? "underscore"
                                                                                                       : std::string(1, sign);
      const KeySym wanted = XStringToKeysym(name.c_str());
      const KeyCode pressed = XKeysymToKeycode(display_, wanted);
      const bool shifted = XkbKeycodeToKeysym(display_, pressed, 0, 0) != wanted;
      if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
      XTestFakeKeyEvent(display_, pressed, True, CurrentTime);
      XTestFakeKeyEvent(display_, pressed, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
      XSync(display_, False);
    }
  }
  // Whether another client holds the pointer: then this one cannot grab it.
  bool pointer_taken() {
    const int grabbed = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                     CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XFlush(display_);
    return grabbed == AlreadyGrabbed;
  }

 private:
  Display* display_;
};

// What the root window hears, on a connection of this check's own as any
// client may listen: the move and resize requests clients send the window
// manager, and the windows put on and taken off the screen.
class RootEvents {
 public:
  static constexpr long kMove = 8, kCancel = 11;
  RootEvents() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    request_ = XInternAtom(display_, "_NET_WM_MOVERESIZE", False);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~RootEvents() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  RootEvents(const RootEvents&) = delete;
  RootEvents& operator=(const RootEvents&) = delete;
  // Whether a move or resize request with this action came since the watch began.
  bool move_requested(long action) {
    read();
    return actions_.contains(action);
  }
  // How many times a window was put on the screen, and taken off it, since the watch began.
  std::string shown_and_hidden() {
    read();
    return std::to_string(maps_) + " shown, " + std::to_string(unmaps_) + " hidden";
  }

 private:
  void read() {
    while (display_ != nullptr && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.message_type == request_) actions_.insert(event.xclient.data.l[2]);
      if (event.type == MapNotify) ++maps_;
      if (event.type == UnmapNotify) ++unmaps_;
    }
  }
  Display* display_;
  Atom request_ = 0;
  std::set<long> actions_;
  int maps_ = 0, unmaps_ = 0;
};

// Replaces the window manager with one that takes no presses in client
// windows (the stock settings less their window bindings), once the first
// has let go of the screen: its process, or 0.
pid_t start_late_window_manager(Display* display, const fs::path& work) {
  std::ifstream stock("/etc/xdg/openbox/rc.xml");
  std::string settings(std::istreambuf_iterator<char>(stock), {});
  const auto opens = settings.find("<context name=\"Client\">");
  const auto closes = opens == std::string::npos ? opens : settings.find("</context>", opens);
  if (closes == std::string::npos) return 0;
  settings.replace(opens, closes - opens, "<context name=\"Client\">");
  const fs::path file = work / "late-window-manager.xml";
  std::ofstream(file) << settings;
  const auto first = root_windows_property(display, "_NET_SUPPORTING_WM_CHECK");
  const pid_t late = start_helper({"openbox", "--replace", "--config-file", file.string()}, (work / "wm.log").string());
  const bool took_over = wait_until([&] {
    const auto now = root_windows_property(display, "_NET_SUPPORTING_WM_CHECK");
    return !now.empty() && now != first;
  });
  return took_over ? late : 0;
}

// A screen larger than the window the program first opens, which therefore
// stands free on it, as on most people's screens.
constexpr const char* kScreen = "1920x1200";

// What a shell command printed, its last line break taken off.
std::string command_output(const std::string& command) {
  std::string printed;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) printed += buffer;
    pclose(pipe);
  }
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

// The title the engine gives the file chooser of a page's file field that
// takes several files.
constexpr const char* kUploadChooser = "Select Files";

// The chrome's heights, in pixels at scale 1: the tab strip, then the toolbar.
constexpr int kStrip = 40;
constexpr int kToolbarMiddle = 66;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: desktop_screen_check <elvast> <screenshot folder> [--composited]");
  const bool composited = argc > 3 && std::string(argv[3]) == "--composited";
  const fs::path shots = argv[2];
  const std::string mode = composited ? "composited" : "plain";
  if (!fs::exists("/usr/bin/openbox") || (composited && !fs::exists("/usr/bin/xcompmgr"))) {
    std::puts("skipped: the window manager (openbox) or the compositing manager (xcompmgr) is not installed");
    return 0;
  }
  auto display = elvast::webkit::VirtualDisplay::start(kScreen);
  if (!display && !elvast::webkit::VirtualDisplay::installed()) {
    std::puts("skipped: Xvfb is not installed");
    return 0;
  }
  if (!display) return fail("Xvfb did not start on any free display");
  auto made = elvast::e2e::make_desktop_work_folder();
  if (!made) return fail("no test certificate");
  const fs::path work = *made;
  const std::string log = (work / "out.log").string();
  auto output = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  start_helper({"openbox"}, (work / "wm.log").string());
  if (composited) start_helper({"xcompmgr"}, (work / "compositor.log").string());
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display did not open");
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // A window listed a moment ago may be gone by the time it is read (the
  // program's windows come and go as it starts, popups and tooltips as they
  // close): the read fails and the window is left out, where the toolkit's
  // own handler would end the check over it. Any other error is told.
  XSetErrorHandler([](Display*, XErrorEvent* error) {
    if (error->error_code != BadWindow && error->error_code != BadDrawable) {
      std::fprintf(stderr, "X error %d of request %d\n", error->error_code, error->request_code);
    }
    return 0;
  });
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) return fail("the display has no XTest");
  // The window manager names itself on the root once it has taken the
  // root's map requests: a window mapped from then on is one it manages.
  if (!wait_until([&] { return !root_windows_property(x, "_NET_SUPPORTING_WM_CHECK").empty(); })) {
    return fail("no window manager");
  }

  pid_t program = start_helper({argv[1], "--fixture", (work / "fixture").string(), "--open", "app:memory"}, log);
  Person person(x);
  int code = 0;
  auto check = [&](bool passed, const std::string& why) {
    if (!passed && code == 0) code = fail(why + " (" + mode + "; see the screenshots): " + output());
    return passed && code == 0;
  };
  auto shoot = [&](const std::string& name) {
    auto screen = ScreenImage::shoot();
    screen.save(shots / ("desktop-screen-" + mode + "-" + name + ".png"));
  };

  Window main = 0;
  Rect area;
  const bool started = wait_until([&] {
    auto shown = shown_clients(x);
    if (shown.empty()) return false;
    main = shown.front().first;
    area = shown.front().second;
    auto screen = ScreenImage::shoot();
    return screen.colours({area.x, area.y, area.width, kStrip}) > 8 &&
           screen.colours({area.x, area.y + area.height / 3, area.width, area.height / 2}) > 8;
  }, 90s);
  shoot("start");
  // A window that never came up drawn tells where its pixels stopped: in the
  // window itself (what it gave the compositor), or on the screen only; and
  // whether a resize, which lays out and paints every view again, brings
  // them back.
  std::string unpainted;
  if (!started && main != 0) {
    const auto drawn = [](bool yes) { return std::string(yes ? "drawn" : "blank"); };
    auto own = window_image(main, area.width, area.height);
    own.save(shots / ("desktop-screen-" + mode + "-start-window.png"));
    unpainted = "; in the window's own pixels the chrome is " + drawn(own.colours({0, 0, area.width, kStrip}) > 8) +
                " and the tab " + drawn(own.colours({0, area.height / 3, area.width, area.height / 2}) > 8);
    const auto resize_to = [&](int width, int height) {
      XResizeWindow(x, main, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XFlush(x);
      wait_until([&] { return shown_area(x, main).value_or(Rect{}).width == width; }, 10s);
    };
    resize_to(area.width - 40, area.height - 40);
    resize_to(area.width, area.height);
    const bool redrawn =
        wait_until([&] { return ScreenImage::shoot().colours({area.x, area.y, area.width, kStrip}) > 8; }, 10s);
    shoot("start-resized");
    unpainted += "; after a resize the chrome on the screen is " + drawn(redrawn) + "; its processes:" + process_tree(program);
  }
  check(started, "the window shows no painted shell page and Memory tab" + unpainted);
  auto current = [&] { return shown_area(x, main).value_or(Rect{}); };
  // The pointer brought from the page onto a place and left there until the
  // place shows `cursor`: a busy program lays itself out to its window's
  // size only after a moment, and till then the place is still the page's,
  // so a person who sees no resize cursor comes back to the edge once more.
  // Answers the cursor last shown.
  auto bring_pointer = [&](int from_x, int from_y, int to_x, int to_y, const std::string& cursor) {
    std::string shown;
    wait_until([&] {
      person.move_to(from_x, from_y);
      person.move_to(to_x, to_y);
      return wait_until([&] { return (shown = cursor_name(x)) == cursor; }, 1s);
    }, 20s);
    return shown;
  };

  // The launcher (Ctrl+E from the address field) and the settings menu (the
  // toolbar's last button): each popup shows as a window of its own under the
  // toolbar, its panel drawn (not black) from its top-left corner on.
  auto popup_area = [&]() -> std::optional<Rect> {
    const auto shown = shown_of_type(x, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
    if (shown.empty()) return std::nullopt;
    return shown.front();
  };
  // With a compositor the popup window keeps a see-through margin round its
  // panel for the panel's shadow; without one it is exactly the panel.
  constexpr int kShadowRoom = 18;
  // (A menu's panel is as wide as its longest item: its width is not checked.)
  // The window's state the popups are opened in, named in their pictures.
  std::string state = "resized";
  // `button_x`, given the window, is where the popup's button (or tab) is:
  // the panel hangs from it.
  auto check_popup = [&](const std::string& name, std::optional<int> panel_width, const std::function<int(const Rect&)>& button_x,
                         const std::function<void()>& open) {
    if (code != 0) return;
    const Rect window = current();
    RootEvents screen_changes;
    open();
    std::optional<Rect> popup;
    const bool shown = wait_until([&] { return (popup = popup_area()).has_value(); });
    check(shown, "the " + name + " popup did not show (windows meanwhile: " + screen_changes.shown_and_hidden() + ")");
    if (!popup) return shoot(state + "-" + name + "-missing");
    // The pointer leaves the button, whose tooltip would cover the popup.
    person.move_to(window.x + 40, window.bottom() - 40);
    // The picture is taken once the popup's page has painted its panel (not
    // black, more than a few colours, from its top on) and left it unchanged
    // for a while, as a panel still being painted in parts does not, and no
    // tooltip lies over it; a popup that never gets there is pictured as it
    // stands after the wait. The screen checked is the one saved, and the
    // popup's place is read just before it, so what a failure names is what
    // its picture shows.
    constexpr auto kSteadyFor = 400ms;
    std::optional<ScreenImage> shot;
    std::optional<std::size_t> look;
    auto looked_since = std::chrono::steady_clock::now();
    wait_until([&] {
      popup = popup_area();
      if (!popup) return true;
      shot.emplace(ScreenImage::shoot());
      const auto now = std::chrono::steady_clock::now();
      if (const auto seen = shot->digest(*popup); seen != look) {
        look = seen;
        looked_since = now;
      }
      const auto tips = shown_tooltips(x);
      return now - looked_since >= kSteadyFor && shot->black_share(*popup) < 0.05 && shot->colours(*popup) > 8 &&
             shot->unchanged_rows(*popup) < 24 &&
             std::none_of(tips.begin(), tips.end(), [&](const Rect& tip) { return overlap(tip, *popup); });
    }, 10s);
    if (!check(popup.has_value() && shot.has_value(),
               "the " + name + " popup closed at once (windows meanwhile: " + screen_changes.shown_and_hidden() +
                   "; the keyboard is now with " + focus_holder(x, main) + ")")) {
      return;
    }
    const ScreenImage& screen = *shot;
    screen.save(shots / ("desktop-screen-" + mode + "-" + state + "-" + name + ".png"));
    const int margin = composited ? kShadowRoom : 0;
    const int button = button_x(window);
    check(popup->x + margin <= button && button <= popup->right() - margin,
          "the " + name + " popup (" + std::to_string(popup->x + margin) + " to " + std::to_string(popup->right() - margin) +
              ") is not under its button at " + std::to_string(button) + " (" + state + " window at " + std::to_string(window.x) +
              "," + std::to_string(window.y) + ")");
    check(popup->y + margin >= window.y + kStrip && popup->y + margin <= window.y + kToolbarMiddle + 60,
          "the " + name + " popup is not just under the toolbar (panel top " + std::to_string(popup->y + margin - window.y) + ")");
    // (A see-through popup window keeps room round its panel for a shadow.)
    check(popup->x >= window.x - 24 && popup->right() <= window.right() + 24, "the " + name + " popup is outside its window");
    check(screen.black_share(*popup) < 0.05, "the " + name + " popup is drawn black");
    check(screen.colours(*popup) > 8, "the " + name + " popup shows no panel");
    // Its panel starts at the top of its window (below at most the room
    // left for its shadow), not pushed down inside it.
    const int blank = screen.unchanged_rows(*popup);
    check(blank < 24, "the " + name + " popup's panel starts " + std::to_string(blank) + " px down inside its window");
    check(!panel_width || popup->width == *panel_width + 2 * margin,
          "the " + name + " popup is " + std::to_string(popup->width) + " px wide for a panel of " +
              std::to_string(panel_width.value_or(0)) + " px");
    if (composited) {
      // The margin above the panel shows the window behind it: there the
      // screen shows the main window's own pixels. (The side margins may
      // reach past the main window's edge, where the popup keeps its panel.)
      const Rect band{popup->x + popup->width / 2 - 20, popup->y + 2, 40, 6};
      auto behind = own_pixels(x, main, band);
      if (!check(behind.has_value(), "the main window's pixels could not be read")) return;
      int unlike = 0;
      for (int row = 0; row < band.height; ++row) {
        for (int column = 0; column < band.width; ++column) {
          if (!alike(screen.pixel(band.x + column, band.y + row), (*behind)[row * band.width + column], 10)) ++unlike;
        }
      }
      check(unlike == 0, "the " + name + " popup's margin hides the window behind it (" + std::to_string(unlike) + " of " +
                             std::to_string(band.width * band.height) + " pixels differ)");
    }
  };
  // The toolbar's last buttons, from the right: settings, then account;
  // the launcher's button stands before them.
  const auto settings_x = [](const Rect& w) { return w.right() - 24; };
  const auto account_x = [](const Rect& w) { return w.right() - 62; };
  const auto launcher_x = [](const Rect& w) { return w.right() - 106; };
  const auto tab_x = [](const Rect& w) { return w.x + 100; };
  const auto open_launcher = [&] {
    const Rect window = current();
    person.click(window.x + window.width / 2, window.y + kToolbarMiddle);
    std::this_thread::sleep_for(300ms);
    person.chord(XK_Control_L, XK_e);
  };
  const auto open_settings = [&] { person.click(settings_x(current()), current().y + kToolbarMiddle); };
  const auto open_account = [&] { person.click(account_x(current()), current().y + kToolbarMiddle); };
  const auto open_tab_menu = [&] { person.right_click(tab_x(current()), current().y + kStrip / 2 + 4); };
  const auto close_by_escape = [&](const std::string& name) {
    if (code != 0) return;
    person.key(XK_Escape);
    check(wait_until([&] { return !popup_area().has_value(); }, 10s), "Escape left the " + name + " popup open (" + state + ")");
  };
  // Every popup, each drawn under its button, in the window as it stands now.
  const auto check_every_popup = [&](const std::string& now) {
    state = now;
    check_popup("launcher", 340, launcher_x, open_launcher);
    close_by_escape("launcher");
    check_popup("settings", 296, settings_x, open_settings);
    close_by_escape("settings");
    check_popup("account", 296, account_x, open_account);
    close_by_escape("account");
    check_popup("tab-menu", std::nullopt, tab_x, open_tab_menu);
    close_by_escape("tab menu");
    state = "resized";
  };

  // A system chooser titled `title` drawn on the screen as a person sees
  // it: inside its window the screen shows the chooser's own pixels (under a
  // compositor, those it gave the compositor), which are neither black nor
  // what the screen showed there before it opened (`before`): a window that
  // has drawn nothing shows what lay behind it, or black. Its picture is
  // saved as `picture`; gives the chooser's window once it is drawn.
  const auto chooser_drawn = [&](const std::string& title, const ScreenImage& before,
                                 const std::string& picture) -> std::optional<Window> {
    std::optional<std::pair<Window, Rect>> chooser;
    std::optional<ScreenImage> shot;
    double own = 0, changed = 0, black = 1;
    const bool drawn = wait_until([&] {
      chooser = shown_client_named(x, title);
      if (!chooser) return false;
      shot.emplace(ScreenImage::shoot());
      const Rect area = chooser->second;
      const auto pixels = own_pixels(x, chooser->first, area);
      if (!pixels) return false;
      long sampled = 0, as_own = 0, unlike_before = 0;
      for (int row = 0; row < area.height; row += 3) {
        for (int column = 0; column < area.width; column += 3) {
          const std::uint32_t seen = shot->pixel(area.x + column, area.y + row);
          ++sampled;
          if (alike(seen, (*pixels)[row * area.width + column], 10)) ++as_own;
          if (!alike(seen, before.pixel(area.x + column, area.y + row), 10)) ++unlike_before;
        }
      }
      own = static_cast<double>(as_own) / static_cast<double>(sampled);
      changed = static_cast<double>(unlike_before) / static_cast<double>(sampled);
      black = shot->black_share(area);
      return own > 0.95 && changed > 0.05 && black < 0.05;
    }, 20s);
    if (shot) shot->save(shots / ("desktop-screen-" + mode + "-" + picture + ".png"));
    if (!check(chooser.has_value(), "the chooser \"" + title + "\" did not show (" + picture + ")")) return std::nullopt;
    const auto percent = [](double share) { return std::to_string(static_cast<int>(share * 100)) + "%"; };
    if (!check(drawn, "the chooser \"" + title + "\" is not drawn on the screen (" + picture + "; " + percent(own) +
                          " as it drew itself, " + percent(1 - changed) + " as the screen was before it, " + percent(black) +
                          " black)")) {
      return std::nullopt;
    }
    return chooser->first;
  };

  // The system's folder chooser, from the launcher's "Open a folder" and
  // the new tab's "Browse…", as a person reaches them by keyboard: drawn on
  // the screen, and gone again on Escape.
  const auto check_folder_chooser = [&](const std::string& now) {
    if (code != 0) return;
    RootEvents screen_changes;
    open_launcher();
    check(wait_until([&] { return popup_area().has_value(); }),
          "the launcher did not show (" + now + "; windows meanwhile: " + screen_changes.shown_and_hidden() +
              "; the keyboard is with " + focus_holder(x, main) + ")");
    std::this_thread::sleep_for(500ms);
    // The first tile has the focus; "Open a folder" follows the six tiles.
    for (int tile = 0; tile < 6; ++tile) person.key(XK_Tab);
    person.key(XK_Return);
    check(wait_until([&] { return !popup_area().has_value(); }), "\"Open a folder\" left the launcher open (" + now + ")");
    // The new tab's folder field has the focus; "Browse…" comes next.
    std::this_thread::sleep_for(800ms);
    const ScreenImage before = ScreenImage::shoot();
    person.key(XK_Tab);
    person.key(XK_Return);
    if (!chooser_drawn("Open a folder", before, now + "-folder-chooser")) return;
    // Escape answers it as Cancel does, and it goes.
    person.key(XK_Escape);
    check(wait_until([&] { return !shown_client_named(x, "Open a folder").has_value(); }, 10s),
          "Escape left the folder chooser open (" + now + ")");
    shoot(now + "-folder-chooser-closed");
  };

  // The file Memory keeps under `title`, read from its store: its byte count
  // and SHA-256 as the store recorded them, once stored whole.
  const auto stored_file = [&](const std::string& title) -> std::string {
    std::error_code failed;
    for (const auto& entry : fs::recursive_directory_iterator(work / "data", failed)) {
      if (entry.path().filename() != "memory.sqlite") continue;
      return command_output("sqlite3 -readonly '" + entry.path().string() +
                            "' \"SELECT b.bytes || ' ' || b.sha256 FROM memory_records r JOIN memory_blobs b ON r.blob_id = b.id "
                            "WHERE r.title = '" + title + "' AND r.deleted_at IS NULL AND b.state = 'ready'\"");
    }
    return "";
  };
  // Memory's Upload, reached by keyboard as a person without a mouse does
  // (Ctrl+K to the page's search field, on past New entry to its "•••"
  // menu and the menu's Upload): the system's file chooser is drawn on the
  // screen, and the file typed into its location field is kept in Memory
  // whole, as the store says.
  const auto check_upload_chooser = [&](const std::string& now) {
    if (code != 0) return;
    const std::string name = now + "-upload.txt";
    const fs::path file = work / name;
    std::ofstream(file) << "Chosen through the system's file chooser (" << now << ").\n";
    const std::string expected = command_output("printf '%s ' $(stat -c %s '" + file.string() + "'); sha256sum < '" +
                                                file.string() + "' | cut -d' ' -f1");
    // Memory's tab (the first), then a place in its page that does nothing,
    // to give it the keyboard. The folder chooser's check that follows leaves
    // a new tab in front again, where the later steps press and click.
    const Rect window = current();
    person.click(tab_x(window), window.y + kStrip / 2 + 4);
    std::this_thread::sleep_for(800ms);
    person.click(window.x + window.width * 3 / 4, window.bottom() - 40);
    std::this_thread::sleep_for(300ms);
    person.chord(XK_Control_L, XK_k);
    std::this_thread::sleep_for(500ms);
    person.key(XK_Tab);
    person.key(XK_Tab);
    person.key(XK_Return);
    std::this_thread::sleep_for(500ms);
    // Properties, View settings, Saved views, then Upload.
    for (int item = 0; item < 4; ++item) person.key(XK_Tab);
    const ScreenImage before = ScreenImage::shoot();
    person.key(XK_Return);
    if (!chooser_drawn(kUploadChooser, before, now + "-upload-chooser")) return;
    const auto shown = shown_client_named(x, kUploadChooser);
    if (!check(shown.has_value(), "the file chooser went away before its file was typed (" + now + ")")) return;
    const Rect area = shown->second;
    // Waits until the chooser shows a change and then holds still, since on
    // busy cores keys typed before its location field is drawn are lost.
    const auto settled = [&](std::size_t was) {
      std::size_t look = was;
      auto since = std::chrono::steady_clock::now();
      return wait_until([&] {
        const std::size_t seen = ScreenImage::shoot().digest(area);
        const auto now = std::chrono::steady_clock::now();
        if (seen != look) {
          look = seen;
          since = now;
        }
        return look != was && now - since >= 400ms;
      }, 10s);
    };
    // Its location field takes a typed path; Return opens the file.
    const std::size_t chosen = ScreenImage::shoot().digest(area);
    person.chord(XK_Control_L, XK_l);
    check(settled(chosen), "the file chooser's location field did not show (" + now + ")");
    // The field's completion looks through the folder as the path grows and,
    // on busy cores, may drop keys that come while its list opens: a path
    // that was not taken whole is typed again over itself, as a person
    // seeing it cut short would.
    bool closed = false;
    for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
      if (attempt > 0) {
        person.chord(XK_Control_L, XK_l);
        std::this_thread::sleep_for(300ms);
        person.chord(XK_Control_L, XK_a);
      }
      const std::size_t empty = ScreenImage::shoot().digest(area);
      person.type(file.string());
      check(settled(empty), "the path typed into the file chooser was not drawn (" + now + ")");
      shoot(now + "-upload-chooser-typed");
      person.key(XK_Return);
      closed = wait_until([&] { return !shown_client_named(x, kUploadChooser).has_value(); }, 10s);
    }
    check(closed, "the file chooser stayed open after its file was chosen (" + now + ")");
    std::string kept;
    check(wait_until([&] { return (kept = stored_file(name)) == expected; }, 30s),
          "the file chosen in the chooser is not kept whole in Memory (" + now + "; the store holds \"" + kept +
              "\", the file is \"" + expected + "\")");
    shoot(now + "-upload-kept");
  };

  // The window as it first comes, smaller than the screen and placed by the
  // window manager.
  check_every_popup("first-start");
  check_upload_chooser("first-start");
  check_folder_chooser("first-start");

  // The right edge and then the bottom-right corner, dragged inwards by the
  // pointer (the window may start as large as the screen).
  if (code == 0) {
    // A person presses once the edge shows it can be dragged.
    const Rect now = current();
    const int edge_x = now.right() - 2, edge_y = now.y + now.height / 2;
    const std::string shown = bring_pointer(edge_x - 60, edge_y, edge_x, edge_y, "ew-resize");
    check(shown == "ew-resize", "before any drag, the right edge shows the cursor \"" + shown + "\", not ew-resize");
  }
  if (code == 0) {
    const Rect before = current();
    // (A press that starts none names where the window stood and whether
    // the window manager calls it maximised: then it has no frame to press.)
    check(person.drag(before.right() - 2, before.y + before.height / 2, before.right() - 160, before.y + before.height / 2),
          "a press on the right edge started no resize (the window was at " + std::to_string(before.x) + "," +
              std::to_string(before.y) + " " + std::to_string(before.width) + "×" + std::to_string(before.height) +
              ", maximised " + (reported_maximised(x, main) ? "yes" : "no") + ")");
    check(wait_until([&] { return current().width <= before.width - 140; }), "a drag on the right edge did not narrow the window");
    check(current().height == before.height, "a drag on the right edge changed the height");
    shoot("right-edge");
  }
  if (code == 0) {
    const Rect before = current();
    const auto smaller = [&] { return current().width <= before.width - 80 && current().height <= before.height - 100; };
    // The window manager has the new size before a busy program has laid
    // itself out to it, and till then a press there lands inside the view,
    // not on the frame; a person whose press did nothing presses again.
    const auto corner_drag = [&] {
      return person.drag(before.right() - 2, before.bottom() - 2, before.right() - 100, before.bottom() - 120);
    };
    check(corner_drag() || corner_drag(), "a press on the bottom-right corner started no resize");
    // On a busy machine the window manager now and then takes the corner
    // press for the bottom edge; a person would drag again.
    if (!wait_until(smaller, 10s)) {
      const Rect now = current();
      person.drag(now.right() - 2, now.bottom() - 2, before.right() - 100, before.bottom() - 120);
    }
    check(wait_until(smaller), "a drag on the bottom-right corner did not make the window smaller");
    shoot("corner");
  }
  // The pointer brought from the page onto an edge or a corner, and left
  // there, shows the resize cursor of that edge or corner.
  if (code == 0) {
    const Rect now = current();
    struct Place {
      const char* name;
      int x, y, from_x, from_y;
      const char* cursor;
    };
    const Place places[] = {
        {"right edge", now.right() - 2, now.y + now.height / 2, now.right() - 60, now.y + now.height / 2, "ew-resize"},
        {"bottom edge", now.x + now.width / 2, now.bottom() - 2, now.x + now.width / 2, now.bottom() - 60, "ns-resize"},
        {"bottom-right corner", now.right() - 2, now.bottom() - 2, now.right() - 60, now.bottom() - 60, "nwse-resize"},
    };
    for (const auto& place : places) {
      const std::string shown = bring_pointer(place.from_x, place.from_y, place.x, place.y, place.cursor);
      check(shown == place.cursor,
            std::string("the ") + place.name + " shows the cursor \"" + shown + "\", not " + place.cursor);
    }
  }

  check_popup("launcher", 340, launcher_x, open_launcher);
  // A resize closes the open popup. The window manager resizes the window
  // here, so that no press elsewhere takes the focus from the popup first.
  if (code == 0) {
    const Rect before = current();
    XResizeWindow(x, main, static_cast<unsigned>(before.width - 60), static_cast<unsigned>(before.height));
    XFlush(x);
    check(wait_until([&] { return current().width == before.width - 60; }), "the window manager did not resize the window");
    check(wait_until([&] { return !popup_area().has_value(); }), "resizing the window left its popup open");
    shoot("resized");
  }
  check_popup("settings", 296, settings_x, open_settings);
  // A slow click on the popup's own button, held past the moment the focus
  // check looks, closes the popup: the press above the popup keeps it until
  // the click, which the page takes for closing it (not for opening it again
  // after the check had closed it). A click on the page below closes it too.
  if (code == 0) {
    const Rect window = current();
    person.hold(window.right() - 24, window.y + kToolbarMiddle, 800ms);
    check(wait_until([&] { return !popup_area().has_value(); }), "a slow click on the settings button left its popup open");
    std::this_thread::sleep_for(1s);
    check(!popup_area().has_value(), "a slow click on the settings button opened its popup again");
    shoot("button-held");
  }
  check_popup("settings", 296, settings_x, open_settings);
  const auto close_by_page_click = [&](const std::string& name) {
    if (code != 0) return;
    const Rect window = current();
    person.click(window.x + 100, window.bottom() - 60);
    check(wait_until([&] { return !popup_area().has_value(); }), "a click on the page below left the " + name + " popup open");
  };
  close_by_page_click("settings");
  // The settings button's tooltip shows while the pointer rests on it, but
  // never over the menu the button opened, however the pointer stirs there.
  if (code == 0) {
    const Rect window = current();
    const int button_x = window.right() - 24, button_y = window.y + kToolbarMiddle;
    person.move_to(button_x - 8, button_y);
    person.move_to(button_x, button_y);
    check(wait_until([&] { return !shown_tooltips(x).empty(); }, 10s), "the settings button shows no tooltip under the pointer");
    person.click(button_x, button_y);
    std::optional<Rect> popup;
    check(wait_until([&] { return (popup = popup_area()).has_value(); }), "the settings popup did not show");
    // The hand drifts onto the address field and back, and rests on the button.
    for (int drift = 0; drift < 2 && popup; ++drift) {
      person.move_to(button_x - 160, button_y);
      std::this_thread::sleep_for(300ms);
      person.move_to(button_x - 3, button_y + 1);
      person.move_to(button_x, button_y);
      std::this_thread::sleep_for(1200ms);
    }
    for (const Rect& tip : popup ? shown_tooltips(x) : std::vector<Rect>{}) {
      check(!overlap(tip, *popup), "the settings button's tooltip shows over its open menu, at " + std::to_string(tip.x) + "," +
                                       std::to_string(tip.y) + " " + std::to_string(tip.width) + "×" + std::to_string(tip.height));
    }
    shoot("settings-tooltip");
    close_by_page_click("settings");
  }
  // The account button stands just before the settings button; the tab's
  // menu opens from a right click on the tab, under the tab.
  check_popup("account", 296, account_x, open_account);
  close_by_page_click("account");
  // A click the moment the pointer lands on a button, the hand then still:
  // the button's title was read on the way in, before its menu opened and
  // took it away, and no later move tells the window otherwise. No tooltip
  // may show over the menu all the same.
  for (const auto& [name, offset] : {std::pair{"settings", 24}, std::pair{"account", 62}}) {
    if (code != 0) break;
    const Rect window = current();
    // Away from every titled control first, till no tooltip shows, and long
    // enough after the last popup closed that a click opens rather than
    // closes again.
    person.move_to(window.x + 100, window.bottom() - 60);
    wait_until([&] { return shown_tooltips(x).empty(); }, 5s);
    std::this_thread::sleep_for(700ms);
    person.jump_and_click(window.right() - offset, window.y + kToolbarMiddle);
    std::optional<Rect> popup;
    check(wait_until([&] { return (popup = popup_area()).has_value(); }), std::string("the ") + name + " popup did not show");
    // Longer than the toolkit waits before it shows a tooltip, and than the
    // page takes to tell the window the title it read.
    std::this_thread::sleep_for(2500ms);
    if (popup) popup = popup_area();
    for (const Rect& tip : popup ? shown_tooltips(x) : std::vector<Rect>{}) {
      check(!overlap(tip, *popup), std::string("after a click the instant the pointer came, the ") + name +
                                       " button's tooltip shows over its open menu, at " + std::to_string(tip.x) + "," +
                                       std::to_string(tip.y) + " " + std::to_string(tip.width) + "×" + std::to_string(tip.height));
    }
    shoot(std::string(name) + "-still-click");
    close_by_page_click(name);
  }
  check_popup("tab-menu", std::nullopt, tab_x, open_tab_menu);
  close_by_page_click("tab menu");

  // The window moved by the window manager to another place on the screen:
  // the popups come with it.
  if (code == 0) {
    const Rect before = current();
    const int to_x = before.x + 200, to_y = before.y + 120;
    XMoveWindow(x, main, to_x, to_y);
    XFlush(x);
    check(wait_until([&] { return current().x != before.x && current().y != before.y; }),
          "the window manager did not move the window");
    check_every_popup("moved");
  }

  // Empty strip space. A flick let go at once leaves the window where it is,
  // free of the pointer: a move the page asks for once the button is up
  // would wait for a release that has passed and carry the window along.
  // A person sees that as the window following the pointer as it moves on.
  // The window manager holds the pointer for a moment too while it handles
  // a press, a moment a busy machine stretches: a hold tells only while it
  // lasts, so the pointer sways till it is free, the window staying put.
  const std::string carried_by_flick = "a quick flick on the tab strip left the window on the pointer";
  // Where the strip is empty: past the window's three tabs at their full
  // width and the new-tab button, short of the chips and the window's buttons.
  const auto empty_strip_x = [](const Rect& w) { return w.x + w.width * 2 / 3; };
  struct Swayed {
    bool followed = false, held = false;
    Rect at;
  };
  // Sways the pointer about a point for at least `span` and then till no
  // other client holds it: whether the window followed it away from `from`,
  // and whether the pointer was still held at the end of the patience.
  const auto sway = [&](int around_x, int around_y, const Rect& from, std::chrono::milliseconds span) {
    Swayed seen;
    int step = 0;
    const auto until = std::chrono::steady_clock::now() + span;
    wait_until([&] {
      person.move_to(around_x + (++step % 2) * 40, around_y);
      seen.at = current();
      // Half a sway: a window that took the pointer at either end follows it.
      seen.followed = std::abs(seen.at.x - from.x) >= 20 || std::abs(seen.at.y - from.y) >= 20;
      seen.held = person.pointer_taken();
      return seen.followed || (!seen.held && std::chrono::steady_clock::now() >= until);
    }, 10s);
    return seen;
  };
  const auto carried = [&](const Swayed& seen, const Rect& from, const std::string& when) {
    return carried_by_flick + " (" + when + (seen.followed ? "the window followed the pointer" : "the pointer stayed held") +
           ", moved by " + std::to_string(seen.at.x - from.x) + "," + std::to_string(seen.at.y - from.y) + ")";
  };
  if (code == 0) {
    const Rect before = current();
    const int strip_x = empty_strip_x(before), strip_y = before.y + kStrip / 2;
    person.flick(strip_x, strip_y, strip_x + 30, strip_y + 12);
    // The sway outlasts a double click's time, so that the double click
    // below is two clicks of its own.
    const auto seen = sway(strip_x - 150, strip_y + 260, before, 600ms);
    shoot("strip-flick");
    check(!seen.followed && !seen.held, carried(seen, before, ""));
  }
  // A double click on the strip maximises the window, and another restores it.
  if (code == 0) {
    const Rect before = current();
    const int screen_width = DisplayWidth(x, DefaultScreen(x)), screen_height = DisplayHeight(x, DefaultScreen(x));
    person.double_click(empty_strip_x(before), before.y + kStrip / 2);
    check(wait_until([&] {
            return reported_maximised(x, main) && current().width == screen_width && current().height >= screen_height - 60;
          }),
          "a double click on the tab strip did not maximise the window");
    // The page asks the program to maximise after any move it asked for on
    // the flick, over the same channel: by now a move begun after the
    // release (however late a busy machine let it come) holds the pointer,
    // and goes on holding it. The restoring double click below comes once
    // the pointer is free, as a person's comes once the window has settled.
    const Rect maximised = current();
    if (code == 0) {
      const auto seen = sway(maximised.x + maximised.width / 2, maximised.y + maximised.height / 2, maximised, 0ms);
      check(!seen.followed && !seen.held, carried(seen, maximised, "once maximised "));
    }
    // The picture waits for the page to be drawn out to the window's new right edge.
    wait_until([&] { return ScreenImage::shoot().black_share({screen_width - 120, 8, 110, kStrip - 16}) < 0.5; }, 10s);
    shoot("strip-maximised");
    check_every_popup("maximised");
    check_upload_chooser("maximised");
    check_folder_chooser("maximised");
    person.double_click(empty_strip_x(maximised), maximised.y + kStrip / 2);
    check(wait_until([&] { return current().width == before.width && current().height == before.height; }),
          "a second double click on the tab strip did not restore the window (it is " + std::to_string(current().width) + "×" +
              std::to_string(current().height) + ", was " + std::to_string(before.width) + "×" +
              std::to_string(before.height) + "; maximised " + (reported_maximised(x, main) ? "yes" : "no") +
              ", pointer held " + (person.pointer_taken() ? "yes" : "no") + ")");
  }

  // A press on the strip let go after the program asked the window manager
  // to move the window but before the window manager took the pointer, as a
  // busy computer's late window manager lets happen (here it is stopped for
  // that moment): the release reaches the window, and the move the window
  // manager then begins would wait for a release that has passed, so the
  // program tells it to drop the move. The window stays put.
  // A window manager that focuses a window on a click holds every press in
  // it until it has read it, and a stopped one would hold it for good: for
  // this step another takes over, one that leaves presses in windows alone.
  if (code == 0) {
    const pid_t late = start_late_window_manager(x, work);
    check(late > 0, "no window manager took over for the late release");
    check(wait_until([&] {
            auto shown = shown_clients(x);
            return !shown.empty() && shown.front().first == main;
          }),
          "the window is not shown under the window manager that took over");
    const Rect before = current();
    const int strip_x = empty_strip_x(before), strip_y = before.y + kStrip / 2;
    RootEvents requests;
    person.move_to(strip_x, strip_y);
    if (code == 0) ::kill(late, SIGSTOP);
    // The page asks for the move once the held button has carried the pointer a little.
    if (code == 0) {
      person.press();
      person.move_to(strip_x + 6, strip_y + 2);
      person.move_to(strip_x + 12, strip_y + 4);
    }
    const bool asked = code == 0 && wait_until([&] { return requests.move_requested(RootEvents::kMove); }, 20s);
    person.release();
    const bool dropped = asked && wait_until([&] { return requests.move_requested(RootEvents::kCancel); }, 5s);
    if (late > 0) ::kill(late, SIGCONT);
    check(asked, "a press held on the tab strip did not ask the window manager to move the window");
    if (code == 0) {
      const auto seen = sway(strip_x - 150, strip_y + 260, before, 600ms);
      shoot("strip-late-release");
      check(!seen.followed && !seen.held,
            std::string("a press on the tab strip let go before the window manager took the pointer left the window on "
                        "the pointer (the program ") +
                (dropped ? "asked" : "did not ask") + " it to drop the move; " +
                (seen.followed ? "the window followed the pointer" : "the pointer stayed held") + ")");
    }
  }

  ::kill(program, SIGTERM);
  int status = 0;
  if (!wait_until([&] { return ::waitpid(program, &status, WNOHANG) == program; }, 20s)) {
    ::kill(program, SIGKILL);
    ::waitpid(program, &status, 0);
    check(false, "the program did not quit on SIGTERM");
  }
  fs::remove_all(work);
  if (code == 0) std::puts("ok");
  return code;
}
