// Starts the built program on a display of its own, asking it to open Memory,
// and looks at it as a person would: one window, undecorated, the shell page
// at its top and the Memory tab below, both painted; saves what the screen
// shows. Usage: desktop_window_check <elvast> <screenshot.png>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop_work_folder.h"
#include "platform/webkit/virtual_display.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  return 1;
}

// The windows a person would see: top level, mapped, larger than a tooltip.
std::vector<Window> shown_windows(Display* display) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<Window> shown;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
    if (attributes.map_state == IsViewable && attributes.width >= 300 && attributes.height >= 300) shown.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// Whether the window asked to be shown without the window manager's frame.
bool undecorated(Display* display, Window window) {
  Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", True);
  if (hints == None) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &items, &after, &data) != Success ||
      data == nullptr) {
    return false;
  }
  auto* values = reinterpret_cast<unsigned long*>(data);
  bool bare = items >= 3 && (values[0] & 2) != 0 && values[2] == 0;
  XFree(data);
  return bare;
}

// How many different colours a band of the screen shows: a page that painted
// text and controls shows many, a window that painted nothing shows one.
int colours_in(GdkPixbuf* screen, int left, int top, int width, int height) {
  const int channels = gdk_pixbuf_get_n_channels(screen);
  const int stride = gdk_pixbuf_get_rowstride(screen);
  const guchar* pixels = gdk_pixbuf_get_pixels(screen);
  left = std::max(0, left);
  top = std::max(0, top);
  width = std::min(width, gdk_pixbuf_get_width(screen) - left);
  height = std::min(height, gdk_pixbuf_get_height(screen) - top);
  std::set<std::uint32_t> seen;
  for (int y = top; y < top + height; ++y) {
    for (int x = left; x < left + width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      seen.insert((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  }
  return static_cast<int>(seen.size());
}

// The window's inner area on the screen.
GdkRectangle screen_area(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: desktop_window_check <elvast> <screenshot.png>");
  auto display = elvast::webkit::VirtualDisplay::start();
  if (!display && !elvast::webkit::VirtualDisplay::installed()) {
    std::puts("skipped: Xvfb is not installed");
    return 0;
  }
  if (!display) return fail("Xvfb did not start on any free display");
  auto made = elvast::e2e::make_desktop_work_folder();
  if (!made) return fail("no test certificate");
  const std::filesystem::path work = *made;
  std::string log = (work / "out.log").string();

  pid_t program = ::fork();
  if (program == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::freopen(log.c_str(), "w", stdout);
    std::freopen(log.c_str(), "a", stderr);
    std::string fixture = (work / "fixture").string();
    ::execl(argv[1], argv[1], "--fixture", fixture.c_str(), "--open", "app:memory", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto output = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  if (!gtk_init_check(nullptr, nullptr)) return fail("the display did not open");
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  std::vector<Window> shown;
  // The shell page needs a moment to paint once its window is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int steady = 0;
  while (std::chrono::steady_clock::now() < deadline && steady < 6) {
    if (::waitpid(program, nullptr, WNOHANG) == program) return fail("the program ended early: " + output());
    shown = shown_windows(x);
    steady = shown.empty() ? 0 : steady + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  int code = 0;
  if (shown.size() != 1) {
    code = fail("the program shows " + std::to_string(shown.size()) + " windows: " + output());
  } else if (!undecorated(x, shown[0])) {
    code = fail("the window has the window manager's frame");
  }

  // The shell page across the top strip and the Memory page below it paint
  // text and controls of their own once they have loaded.
  auto* root = gdk_get_default_root_window();
  GdkPixbuf* pixels = nullptr;
  bool painted = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       code == 0 && !painted && std::chrono::steady_clock::now() < until;) {
    if (pixels != nullptr) g_object_unref(pixels);
    pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    if (pixels == nullptr) break;
    const auto area = screen_area(x, shown[0]);
    const int strip = 40;
    painted = colours_in(pixels, area.x, area.y, area.width, strip) > 8 &&
              colours_in(pixels, area.x, area.y + area.height / 3, area.width, area.height / 2) > 8;
    if (!painted) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (pixels == nullptr || !gdk_pixbuf_save(pixels, argv[2], "png", nullptr, nullptr)) code = fail("no screenshot");
  if (code == 0 && !painted) code = fail("the window shows no painted shell page and Memory tab (see the screenshot): " + output());
  if (pixels != nullptr) g_object_unref(pixels);

  ::kill(program, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(program, &status, WNOHANG) != program; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i == 199) {
      ::kill(program, SIGKILL);
      ::waitpid(program, &status, 0);
      code = fail("the program did not quit on SIGTERM");
    }
  }
  if (code == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) code = fail("the program quit with " + std::to_string(status) + ": " + output());
  std::filesystem::remove_all(work);
  if (code == 0) std::puts("ok");
  return code;
}
