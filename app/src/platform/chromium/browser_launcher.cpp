#include "platform/chromium/browser_launcher.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

#include "core/agent_folders.h"
#include "core/paths.h"

namespace elvast::chromium {

namespace {

bool is_executable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// What a browser needs of this process's environment to find its display,
// fonts, session bus and home; nothing else is passed on.
constexpr const char* kPassedVariables[] = {
    "HOME", "PATH", "USER", "LOGNAME", "LANG", "LC_ALL", "TZ", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY",
    "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
    "DBUS_SESSION_BUS_ADDRESS", "FONTCONFIG_PATH"};

}  // namespace

std::optional<std::filesystem::path> find_chromium() {
  // Debian's program itself before its launcher script, which runs a dozen
  // small programs before every start (seconds on a busy computer) only to
  // add switches that this program sets itself or has no use for. The
  // browser runs outside any wall: never one from a folder an agent may
  // write, a grant over a system folder included.
  for (const char* fixed : {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser",
                            "/snap/bin/chromium"}) {
    if (is_executable(fixed) && !lies_in_agent_folder(fixed)) return std::filesystem::path(fixed);
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::vector<std::filesystem::path> folders = outside_agent_folders(absolute_path_entries(path));
  for (const char* name : {"chromium", "chromium-browser"}) {
    for (const auto& folder : folders) {
      auto candidate = folder / name;
      if (is_executable(candidate) && !lies_in_agent_folder(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::vector<std::string> shared_memory_arguments() {
  // The one switch of the launcher that matters: a small /dev/shm (as in
  // many containers) makes the browser's pages crash unless it keeps its
  // shared memory in ordinary temporary files.
  constexpr unsigned long long kSmallSharedMemory = 4080218931ull;  // 3.8 GB, the launcher's own bound
  struct statvfs shared {};
  if (::statvfs("/dev/shm", &shared) == 0 &&
      static_cast<unsigned long long>(shared.f_bavail) * shared.f_frsize >= kSmallSharedMemory) {
    return {};
  }
  return {"--disable-dev-shm-usage"};
}

std::vector<std::string> headless_arguments() {
  // A window of a browser with no screen still makes the pages of its address
  // bar's suggestion popups, in a renderer of their own: more processor time
  // at every start than the program's own first pages, for parts never drawn.
  return {"--headless=new", "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,WebUIOmniboxFullPopup"};
}

bool display_available() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::vector<std::string> browser_arguments(const BrowserOptions& options, bool running_as_root) {
  std::vector<std::string> arguments = {
      "--remote-debugging-pipe",
      fmt::format("--user-data-dir={}", options.user_data_folder.string()),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--password-store=basic",
      "--no-startup-window",
      // Every window a page asks for reaches the shell, which decides.
      "--disable-popup-blocking",
  };
  if (options.headless) {
    for (auto& argument : headless_arguments()) arguments.push_back(std::move(argument));
  }
  for (auto& argument : shared_memory_arguments()) arguments.push_back(std::move(argument));
  // The browser's sandbox refuses to run as root.
  if (running_as_root) arguments.push_back("--no-sandbox");
  if (options.remote_debugging_port) {
    arguments.push_back(fmt::format("--remote-debugging-port={}", *options.remote_debugging_port));
    arguments.push_back("--remote-debugging-address=127.0.0.1");
  }
  arguments.insert(arguments.end(), options.extra_arguments.begin(), options.extra_arguments.end());
  return arguments;
}

shell::Result<LaunchedBrowser> launch_browser(const std::filesystem::path& program, const BrowserOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(options.user_data_folder, error);
  if (error) return std::unexpected(fmt::format("The browser's folder could not be created ({}).", error.message()));
  auto commands = make_pipe();
  auto replies = make_pipe();
  if (!commands || !replies) return std::unexpected("The browser's channel could not be opened.");

  PreparedCommand command;
  command.program = program;
  command.arguments = browser_arguments(options, ::geteuid() == 0);
  for (const char* name : kPassedVariables) {
    if (const char* value = std::getenv(name)) command.set_environment(name, value);
  }
  command.passed_descriptors.emplace_back(3, std::move(commands->read_end));
  command.passed_descriptors.emplace_back(4, std::move(replies->write_end));
  auto process = spawn_bounded_process(std::move(command), "The browser");
  if (!process) return std::unexpected(process.error().message);
  return LaunchedBrowser{std::move(*process), std::move(commands->write_end), std::move(replies->read_end)};
}

}  // namespace elvast::chromium
