#include "devices/claude/claude_wall.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include "core/ascii_case.h"
#include "core/text.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [ends, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return ends == folder.end();
}

// The folders of the PATH, where the commands of the job find their
// programs, and beside an npm prefix's bin/ the packages its programs are
// links into. A PATH entry that is the home or holds it is passed over: it
// would show everything.
std::vector<fs::path> program_folders(const EnvironmentPairs& environment, const fs::path& home) {
  std::vector<fs::path> folders;
  const std::string path = environment_value(environment, "PATH");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find(':', start), path.size());
    const fs::path entry = fs::path(path.substr(start, end - start)).lexically_normal();
    start = end + 1;
    if (!entry.is_absolute() || entry == entry.root_path()) continue;
    if (!home.empty() && is_within(home, entry)) continue;
    folders.push_back(entry);
    std::error_code error;
    if (entry.filename() == "bin" && fs::is_directory(entry.parent_path() / "lib" / "node_modules", error)) {
      folders.push_back(entry.parent_path() / "lib" / "node_modules");
    }
  }
  return folders;
}

}  // namespace

Confinement claude_confinement(const ClaudeWall& wall, const fs::path& program, const EnvironmentPairs& environment,
                               const std::vector<fs::path>& shown_files) {
  const fs::path home = environment_value(environment, "HOME");
  Confinement confinement;
  confinement.kind = wall.kind;
  confinement.writable = wall.granted;
  if (!wall.temporary.empty()) confinement.writable.push_back(wall.temporary);
  if (!wall.state.empty()) confinement.writable.push_back(wall.state);
  // Claude Code's installation: the program as named (often a link in a
  // bin folder) and the folder of the file it leads to.
  confinement.readable.push_back(program);
  std::error_code error;
  if (fs::path installed = fs::canonical(program, error); !error) {
    confinement.readable.push_back(installed.parent_path());
  }
  for (fs::path& folder : program_folders(environment, home)) confinement.readable.push_back(std::move(folder));
  // The certificates a person names for a proxy of their own, without which
  // Claude Code cannot reach its provider through it.
  for (std::string_view name : {"NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
    if (fs::path named = environment_value(environment, name); named.is_absolute()) confinement.readable.push_back(named);
  }
  confinement.readable.insert(confinement.readable.end(), shown_files.begin(), shown_files.end());
  return confinement;
}

EnvironmentPairs claude_wall_environment(const ClaudeWall& wall) {
  EnvironmentPairs pairs = {{"XDG_CACHE_HOME", (wall.temporary / "cache").string()},
          {"npm_config_cache", (wall.temporary / "npm-cache").string()},
          {"npm_config_userconfig", (wall.temporary / "npmrc").string()},
          {"GIT_CONFIG_GLOBAL", "/dev/null"},
          {"DISABLE_AUTOUPDATER", "1"}};
  if (!wall.state.empty()) pairs.emplace_back("CLAUDE_CONFIG_DIR", wall.state.string());
  return pairs;
}

std::optional<std::string> wall_refusal_note(std::string_view tool_output) {
  // The texts of EACCES, EPERM and EROFS, as the C library and Node write them.
  constexpr std::array<std::string_view, 3> kRefusals = {"permission denied", "operation not permitted",
                                                         "read-only file system"};
  for (std::size_t start = 0; start < tool_output.size();) {
    std::size_t end = std::min(tool_output.find('\n', start), tool_output.size());
    const std::string_view line = tool_output.substr(start, end - start);
    start = end + 1;
    const std::string lower = ascii_lower(line);
    if (std::none_of(kRefusals.begin(), kRefusals.end(),
                     [&](std::string_view refusal) { return lower.find(refusal) != std::string::npos; })) {
      continue;
    }
    return "The system refused a step of the agent (\u201c" + first_chars(trim_unicode(line), 160) +
           "\u201d): agent jobs can change files only in their granted folders, and the rest of this computer is out "
           "of their sight.";
  }
  return std::nullopt;
}

}  // namespace elvast
