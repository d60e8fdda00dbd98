/*
 * Finds a git program and prepares the home folder it will run with. discover_git makes the
 * folders and the gitconfig first, then searches PATH and the fixed places, and last runs the
 * program it found to read its version. The first step that fails ends discovery, and its text
 * becomes the error. Where to look comes in as a GitSearch, so a caller can replace the real PATH
 * and the fixed list.
 */
#include "corvana/git/git_engine.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/agent_folders.h"
#include "core/text.h"
#include "corvana/git/git_command.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGitconfigText = "# Corvana gives git no configuration of its own.\n";

std::expected<void, std::string> make_folder(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error here, so discovery can run again on the same home.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

// An existing regular file (links followed) is left alone whatever it holds.
std::expected<void, std::string> ensure_gitconfig(const fs::path& file) {
  std::error_code error;
  // A missing file falls through to the write below; so does a folder of that name, which then
  // fails to open and gives the system's text.
  if (fs::is_regular_file(fs::status(file, error))) return {};
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  out << kGitconfigText;
  // Closing flushes the buffered text, so a write that fails only then, as on a full disk, still
  // shows in the test that follows.
  out.close();
  if (!out) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  return {};
}

// A program we could start: a regular file (links followed) that may be run.
bool is_program(const fs::path& file) {
  std::error_code error;
  const auto status = fs::status(file, error);
  if (error || !fs::is_regular_file(status)) return false;
  constexpr auto kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  // One execute bit is enough, whoever it is for: 0755 and 0100 pass, 0644 does not.
  return (status.permissions() & kAnyExecute) != fs::perms::none;
}

// The first folder of the search path (":"-separated; an empty entry is the
// current folder, as the shell reads it) that holds git, passing over the
// folders an agent may write: git runs here outside any wall.
std::optional<fs::path> find_on_search_path(std::string_view search_path) {
  while (true) {
    const auto colon = search_path.find(':');
    // Without a colon the count is npos and the entry is all that is left. "/a::/b" gives "/a",
    // then an empty entry, then "/b".
    const std::string_view entry = search_path.substr(0, colon);
    const fs::path folder = entry.empty() ? fs::path(".") : fs::path(entry);
    const fs::path candidate = folder / "git";
    if (is_program(candidate) && !lies_in_agent_folder(candidate)) return candidate;
    // Tested only after the entry was tried, so the last folder, with no colon behind it, still
    // gets its turn.
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_git(const GitSearch& search) {
  if (search.path_variable) {
    if (auto found = find_on_search_path(*search.path_variable)) return found;
  }
  for (const auto& program : search.fixed_programs) {
    if (is_program(program) && !lies_in_agent_folder(program)) return program;
  }
  return std::nullopt;
}

std::string version_from_output(std::string_view output) {
  std::string version = trim_unicode(git_text(output));
  constexpr std::string_view kPrefix = "git version ";
  std::string_view rest = version;
  while (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  // rest points into version, which ends with this call, so the answer is copied out. "git version
  // 2.39.5" leaves "2.39.5".
  return std::string(rest);
}

}  // namespace

GitSearch system_git_search() {
  GitSearch search;
  if (const char* path = std::getenv("PATH")) search.path_variable = path;
  search.fixed_programs = {"/usr/local/bin/git", "/usr/bin/git", "/bin/git"};
  return search;
}

std::expected<GitEngine, std::string> discover_git(const fs::path& home, const GitSearch& search) {
  // This also makes home itself, which the gitconfig step needs because opening a file for writing
  // makes no folders.
  if (auto made = make_folder(home / "no-hooks"); !made) return std::unexpected(made.error());
  if (auto made = make_folder(home / "tmp"); !made) return std::unexpected(made.error());
  if (auto written = ensure_gitconfig(home / "gitconfig"); !written) return std::unexpected(written.error());
  auto program = find_git(search);
  if (!program) return std::unexpected(std::string(kGitNotInstalled));

  // git_command needs an engine before git can be asked anything, so the version stays empty until
  // the probe has answered.
  GitEngine engine{*program, "", home, home / "tmp"};
  PreparedCommand command = git_command(engine);
  command.arguments.push_back("--version");
  auto output = run_git_probe(command, "git --version");
  if (!output) return std::unexpected(output.error());
  engine.version = version_from_output(output->output);
  return engine;
}

}  // namespace elvast::corvana
