#include "platform/desktop_open.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/agent_folders.h"
#include "core/paths.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace elvast {
namespace {

namespace fs = std::filesystem;

// The search path the opener is found on and then looks up its own programs
// on: this process's, less every folder an agent may write, since the opener
// runs outside any wall. Without a PATH, the system's usual folders.
std::string opener_search_path() {
  const char* path = std::getenv("PATH");
  return path_outside_agent_folders(path ? path : "/usr/bin:/bin");
}

std::optional<fs::path> find_opener(const std::string& search_path) {
  for (const fs::path& folder : absolute_path_entries(search_path)) {
    const fs::path candidate = folder / "xdg-open";
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0 &&
        !lies_in_agent_folder(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// This process's environment with PATH given as `search_path`.
std::vector<std::string> opener_environment(const std::string& search_path) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("PATH=")) variables.emplace_back(*entry);
  }
  variables.push_back("PATH=" + search_path);
  return variables;
}

// Starts the opener in a session of its own; 0, or the system's error number.
int start_opener(const fs::path& opener, const std::string& target, const std::string& search_path, pid_t& child) {
  std::vector<std::string> variables = opener_environment(search_path);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(target.c_str()), nullptr};
  const int failed = posix_spawn(&child, opener.c_str(), nullptr, &attributes, argv, environment.data());
  posix_spawnattr_destroy(&attributes);
  return failed;
}

}  // namespace

std::expected<void, std::string> open_with_desktop(const std::string& target) {
  if (target.empty() || target.starts_with('-')) return std::unexpected("That cannot be opened.");
  const std::string search_path = opener_search_path();
  const std::optional<fs::path> opener = find_opener(search_path);
  pid_t child = 0;
  const int failed = opener ? start_opener(*opener, target, search_path, child) : ENOENT;
  if (failed != 0) {
    return std::unexpected(fmt::format("The system opener could not be started ({}).", system_error_text(failed)));
  }
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();
  return {};
}

}  // namespace elvast
