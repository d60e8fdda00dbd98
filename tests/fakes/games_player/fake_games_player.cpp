// A stand-in for the games player.
//
// It accepts the player's engine options (--headless, --log-file, --max-fps,
// --wid, --position, --resolution), then "--" and the game's options
// (--elvast-pack=, --elvast-status=, --elvast-save=, --elvast-autoplay=,
// --elvast-screenshot=). It reports through status.json ("starting", then
// "ready" with a growing frame count, then "exited") and keeps the save in
// save.json, moving the character one step from where the save left it.
// Started with an autoplay it ends by itself after that many seconds;
// otherwise it runs until it is asked to close (SIGTERM, or the window
// manager's close request to its window), then saves and ends.
//
// Not headless and given an X11 display, it shows the room as a frameless
// window of one colour (kRoomColour) at --position with --resolution,
// announcing its process id and belonging to the window --wid names.
//
// The pack decides what it reports: its version and label come from the
// envelope.json beside the pack file, and a line "elvast-fake:<json>" in the
// pack's bytes changes the behaviour for tests:
//   version, label, contract, state  what the last status reports
//   exit        the exit code (0)
//   hang        never end by itself
//   ignoreClose keep running when asked to close
//   noStatus    write no status.json at all
//   crash       die by a signal before reporting
//   saved, saveError  the save outcome to report (a failed save writes nothing)
//   saveMismatch      write a position other than the one reported
//   readyAfterMs      wait this long before reporting ready
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/base64.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;
using elvast::Json;

std::atomic<bool> close_requested{false};

void on_close_request(int) { close_requested = true; }

struct Options {
  std::string pack, status, save, screenshot, log;
  std::optional<double> autoplay;
  bool headless = false;
  std::string position, resolution, max_fps;
  std::uint32_t owner = 0;
};

// The room's colour, which a check looks for on the screen.
constexpr std::uint32_t kRoomColour = 0x2e8b57;

// The room's window on an X11 display.
class RoomWindow {
 public:
  static std::unique_ptr<RoomWindow> open(const Options& options) {
    if (options.headless || std::getenv("DISPLAY") == nullptr) return nullptr;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return nullptr;
    }
    return std::unique_ptr<RoomWindow>(new RoomWindow(connection, options));
  }
  ~RoomWindow() { xcb_disconnect(connection_); }

  // True once the window manager asked the window to close.
  bool close_asked() {
    bool asked = false;
    while (auto* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == delete_window_) {
        asked = true;
      }
      std::free(event);
    }
    return asked;
  }

 private:
  RoomWindow(xcb_connection_t* connection, const Options& options) : connection_(connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    int x = 0, y = 0;
    unsigned width = 64, height = 64;
    std::sscanf(options.position.c_str(), "%d,%d", &x, &y);
    std::sscanf(options.resolution.c_str(), "%ux%u", &width, &height);
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {kRoomColour, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::string title = "Room";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(title.size()), title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    delete_window_ = atom("WM_DELETE_WINDOW");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1,
                        &delete_window_);
    // No frame: flags "decorations given", decorations none.
    const std::uint32_t motif[] = {2, 0, 0, 0, 0};
    const xcb_atom_t motif_atom = atom("_MOTIF_WM_HINTS");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, motif_atom, motif_atom, 32, 5, motif);
    // The place and size were chosen by the program (US position and size).
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), width, height};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        18, hints);
    if (options.owner != 0) {
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                          &options.owner);
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }

  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_atom_t delete_window_ = XCB_ATOM_NONE;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_atomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
  std::error_code ignored;
  fs::rename(temporary, path, ignored);
}

void log_line(const Options& options, const std::string& line) {
  if (options.log.empty()) return;
  std::ofstream(options.log, std::ios::app) << line << "\n";
}

Options parse(int argc, char** argv) {
  Options options;
  bool game_options = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](std::string_view prefix) { return arg.substr(prefix.size()); };
    const auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--") {
      game_options = true;
    } else if (!game_options && arg == "--headless") {
      options.headless = true;
    } else if (!game_options && arg == "--log-file") {
      options.log = next();
    } else if (!game_options && arg == "--max-fps") {
      options.max_fps = next();
    } else if (!game_options && arg == "--wid") {
      options.owner = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (!game_options && arg == "--position") {
      options.position = next();
    } else if (!game_options && arg == "--resolution") {
      options.resolution = next();
    } else if (arg.starts_with("--elvast-pack=")) {
      options.pack = value("--elvast-pack=");
    } else if (arg.starts_with("--elvast-status=")) {
      options.status = value("--elvast-status=");
    } else if (arg.starts_with("--elvast-save=")) {
      options.save = value("--elvast-save=");
    } else if (arg.starts_with("--elvast-autoplay=")) {
      options.autoplay = std::stod(value("--elvast-autoplay="));
    } else if (arg.starts_with("--elvast-screenshot=")) {
      options.screenshot = value("--elvast-screenshot=");
    }
  }
  return options;
}

// The test script embedded in the pack, or an empty object.
Json pack_script(const std::string& pack) {
  const auto at = pack.find("elvast-fake:");
  if (at == std::string::npos) return Json::object();
  const auto end = pack.find('\n', at);
  Json script = Json::parse(pack.substr(at + 12, end == std::string::npos ? std::string::npos : end - at - 12), nullptr, false);
  return script.is_object() ? script : Json::object();
}

// The version and label the pack was signed with, from its envelope.
Json signed_manifest(const fs::path& pack) {
  const Json envelope = Json::parse(read_file(pack.parent_path() / "envelope.json"), nullptr, false);
  if (!envelope.is_object() || !envelope.contains("manifest")) return Json::object();
  const auto bytes = elvast::base64_decode(envelope["manifest"].get<std::string>());
  const Json manifest = bytes ? Json::parse(*bytes, nullptr, false) : Json();
  return manifest.is_object() ? manifest : Json::object();
}

struct Game {
  Options options;
  Json script;
  Json manifest;
  std::uint64_t frames = 0;
  std::array<double, 3> position{0, 0, 0};

  Json pack() const {
    return Json{{"version", script.value("version", manifest.value("version", std::uint64_t{0}))},
                {"label", script.value("label", manifest.value("label", std::string("")))}};
  }

  void report(const std::string& state, const Json& extra = Json::object()) {
    if (script.value("noStatus", false) || options.status.empty()) return;
    Json status{{"contract", script.value("contract", 1)},
                {"state", state},
                {"pack", pack()},
                {"engine", "4.7.fake"},
                {"display", options.headless ? "headless" : "window " + options.resolution},
                {"renderer", "none"},
                {"position", position},
                {"frames", frames}};
    status.update(extra);
    write_atomically(options.status, status.dump());
  }

  void load_save() {
    const Json save = Json::parse(read_file(fs::path(options.save) / "save.json"), nullptr, false);
    if (!save.is_object() || !save.contains("position") || !save["position"].is_array()) return;
    for (std::size_t i = 0; i < 3 && i < save["position"].size(); ++i) position[i] = save["position"][i].get<double>();
  }

  // Moves one step, writes the save and reports the end.
  void save_and_exit() {
    position[0] += 1.25;
    position[2] += 0.5;
    const bool saved = script.value("saved", true);
    if (saved) {
      Json written_position = position;
      if (script.value("saveMismatch", false)) written_position[0] = position[0] + 1;
      std::error_code ignored;
      fs::create_directories(options.save, ignored);
      write_atomically(fs::path(options.save) / "save.json",
                       Json{{"position", written_position}, {"version", pack()["version"]}}.dump());
    }
    Json extra{{"saved", saved}};
    if (script.contains("saveError")) extra["saveError"] = script["saveError"];
    report(script.value("state", std::string("exited")), extra);
    log_line(options, "exited");
  }
};

void write_screenshot(const std::string& path) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, on_close_request);
  Game game;
  game.options = parse(argc, argv);
  const std::string pack = read_file(game.options.pack);
  if (pack.size() < 20 || pack.compare(0, 4, "GDPC") != 0) return 2;
  game.script = pack_script(pack);
  game.manifest = signed_manifest(game.options.pack);
  log_line(game.options, "started " + game.options.pack + " fps " + game.options.max_fps);
  if (game.script.value("crash", false)) {
    // A sanitizer build installs its own SIGSEGV handler, which reports and
    // exits with 1; the default action makes the player die by the signal as
    // a real crash does.
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  if (game.script.value("ignoreClose", false)) std::signal(SIGTERM, SIG_IGN);
  game.load_save();
  game.report("starting");
  const auto window = RoomWindow::open(game.options);
  std::this_thread::sleep_for(std::chrono::milliseconds(game.script.value("readyAfterMs", 0)));

  const auto started = std::chrono::steady_clock::now();
  const bool hang = game.script.value("hang", false);
  for (;;) {
    ++game.frames;
    game.report("ready");
    if (window && window->close_asked()) close_requested = true;
    if (close_requested) break;
    if (!hang && game.options.autoplay &&
        std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(*game.options.autoplay)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!game.options.screenshot.empty()) write_screenshot(game.options.screenshot);
  game.save_and_exit();
  return game.script.value("exit", 0);
}
