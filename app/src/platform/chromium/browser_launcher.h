#pragma once
// Finding and starting the browser behind the window shell: Debian's
// Chromium, driven over its debugging pipe, in a process group of its own
// that is killed as a whole when the shell lets go of it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/job_process.h"
#include "platform/unique_fd.h"
#include "shell/window_shell.h"

namespace elvast::chromium {

struct BrowserOptions {
  std::filesystem::path user_data_folder;  // inside the program's data folder
  bool headless = true;
  std::optional<std::uint16_t> remote_debugging_port;  // test mode only
  std::vector<std::string> extra_arguments;
};

// The browser program: the fixed places of the distribution's packages first,
// then the program names on PATH.
std::optional<std::filesystem::path> find_chromium();
// What the browser needs for this computer's shared memory: its own
// temporary files in place of a /dev/shm too small for it.
std::vector<std::string> shared_memory_arguments();
// What a browser with no screen runs with: headless, and without the pages
// it would make for window parts that are never drawn.
std::vector<std::string> headless_arguments();
// Whether a graphical session is there to show windows in.
bool display_available();
// The command line after the program name.
std::vector<std::string> browser_arguments(const BrowserOptions& options, bool running_as_root);

struct LaunchedBrowser {
  JobProcess process;
  UniqueFd to_browser;    // the browser reads commands from its descriptor 3
  UniqueFd from_browser;  // and writes replies and events to its descriptor 4
};
shell::Result<LaunchedBrowser> launch_browser(const std::filesystem::path& program, const BrowserOptions& options);

}  // namespace elvast::chromium
