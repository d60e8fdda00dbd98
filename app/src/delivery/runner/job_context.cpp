#include "delivery/runner/job_context.h"

#include <algorithm>
#include <cstdlib>

#include "core/log_line.h"

extern char** environ;

namespace elvast::delivery {
namespace {

// What a program needs to find its tools, its home, its language and its
// time; nothing that names this program's own secrets or sessions.
constexpr std::string_view kChildVariables[] = {
    "CARGO_HOME", "DOTNET_ROOT", "HOME",    "JAVA_HOME",  "LANG",       "LC_ALL",          "LOGNAME",
    "NVM_DIR",    "PATH",        "PYTHONUTF8", "RUSTUP_HOME", "TMPDIR", "TZ", "USER", "XDG_CACHE_HOME",
    "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};

}  // namespace

void runner_log_line(const std::filesystem::path& delivery_folder, std::string_view message) {
  append_log_line(delivery_folder / "runner.log", message);
}

std::vector<std::pair<std::string, std::string>> allowed_child_environment() {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = text.substr(0, equals);
    if (std::find(std::begin(kChildVariables), std::end(kChildVariables), name) == std::end(kChildVariables)) continue;
    pairs.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace elvast::delivery
