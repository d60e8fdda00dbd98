#include "corvana/git/git_folders.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "core/uuid.h"
#include "corvana/git/git_command.h"
#include "corvana/git/git_records.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// A fresh index file name that no other operation uses; the file itself is
// made by the first command that writes it and removed when this goes away.
class ScratchIndex {
 public:
  explicit ScratchIndex(const GitEngine& engine) : path_(engine.tmp / ("index-" + new_uuid_simple())) {}
  ~ScratchIndex() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ScratchIndex(const ScratchIndex&) = delete;
  ScratchIndex& operator=(const ScratchIndex&) = delete;

  // A command of the repository that uses this index, with the work tree
  // and the arguments after it.
  PreparedCommand command(const GitEngine& engine, const fs::path& repository, const fs::path& work_tree,
                          WorkTreeUse use, std::initializer_list<std::string_view> arguments) const {
    PreparedCommand prepared = git_command(engine, repository, work_tree, use);
    prepared.set_environment("GIT_INDEX_FILE", path_.string());
    for (auto argument : arguments) prepared.arguments.emplace_back(argument);
    return prepared;
  }

 private:
  fs::path path_;
};

// A failure F of a step as 500 "<sentence start> (F).".
ApiError step_failure(std::string_view sentence, std::string_view failure) {
  return api_error(500, fmt::format("{} ({}).", sentence, failure));
}

std::string trimmed(std::string_view bytes) { return trim_unicode(git_text(bytes)); }

// The paths for git's standard input, each behind `prefix` and ended by a NUL.
std::string nul_joined(const std::vector<std::string>& paths, std::string_view prefix = {}) {
  std::string joined;
  for (const auto& path : paths) {
    joined += prefix;
    joined += path;
    joined += '\0';
  }
  return joined;
}

std::unordered_set<std::string> nul_separated(std::string_view text) {
  std::unordered_set<std::string> pieces;
  for (auto piece : nul_pieces(text)) pieces.emplace(piece);
  return pieces;
}

// The paths of every file, link and repository reference that the tree holds.
std::expected<std::unordered_set<std::string>, std::string> tree_paths(const GitEngine& engine,
                                                                       const fs::path& repository,
                                                                       std::string_view tree) {
  PreparedCommand command = git_command(engine, repository);
  for (std::string_view argument : {"ls-tree", "-r", "-z", "--name-only", "--end-of-options"}) {
    command.arguments.emplace_back(argument);
  }
  command.arguments.emplace_back(tree);
  auto listed = run_git_command(std::move(command), "git ls-tree");
  if (!listed) return std::unexpected(listed.error());
  return nul_separated(listed->output);
}

// Which of the paths (of the folder, "/" between parts) the folder's ignore
// rules exclude, as git reads them for a file that is not stored yet.
std::expected<std::unordered_set<std::string>, std::string> ignored_paths(const GitEngine& engine,
                                                                          const fs::path& repository,
                                                                          const fs::path& folder,
                                                                          const std::vector<std::string>& paths) {
  if (paths.empty()) return std::unordered_set<std::string>();
  PreparedCommand command = git_command(engine, repository, folder, WorkTreeUse::read);
  for (std::string_view argument : {"check-ignore", "--no-index", "-z", "--stdin"}) {
    command.arguments.emplace_back(argument);
  }
  command.standard_input = StreamMode::pipe;
  // check-ignore reads a leading ":" as pathspec magic (a file named ":!x"
  // would fail the command); behind "./" every name is the file it names.
  // Its answer repeats the paths as they were given.
  auto checked = run_git_to_end(std::move(command), nul_joined(paths, "./"));
  if (!checked) return std::unexpected(describe_run_failure(checked.error(), "git check-ignore"));
  // 1: none of them is ignored.
  if (checked->exit_code != 0 && checked->exit_code != 1) {
    return std::unexpected(exit_failure_text(*checked, "git check-ignore"));
  }
  std::unordered_set<std::string> ignored;
  for (const auto& path : nul_separated(checked->output)) {
    if (path.starts_with("./")) ignored.insert(path.substr(2));
  }
  return ignored;
}

// The paths that git named on standard error as passed over ("Ignoring path
// <path>"), among those it was given.
std::vector<std::string> paths_git_passed_over(std::string_view error,
                                               const std::unordered_set<std::string_view>& given) {
  constexpr std::string_view kPassedOver = "Ignoring path ";
  std::vector<std::string> paths;
  for (auto line : split_lines(error)) {
    if (!line.starts_with(kPassedOver)) continue;
    line.remove_prefix(kPassedOver.size());
    if (given.contains(line)) paths.emplace_back(line);
  }
  return paths;
}

// A failed update-index names the path it could not take ("Unable to process
// path <path>"); the person is told which file it is, since the capture
// cannot go on until that file is readable or gone.
ApiError update_failure(const GitOutput& output, const std::unordered_set<std::string_view>& given) {
  constexpr std::string_view kUnprocessed = "Unable to process path ";
  const std::string error = git_text(output.error);
  const auto lines = split_lines(error);
  for (auto line : lines) {
    const auto at = line.find(kUnprocessed);
    if (at == std::string_view::npos) continue;
    const std::string_view path = line.substr(at + kUnprocessed.size());
    if (!given.contains(path)) continue;
    return api_error(409, fmt::format("Git could not read {} ({}). Make it readable or move it out of the folder.",
                                      path, trim_unicode(lines.front())));
  }
  return step_failure("The folder could not be read", exit_failure_text(output, "git update-index"));
}

}  // namespace

std::expected<void, ApiError> checkout_tree(const GitEngine& engine, const fs::path& repository, std::string_view tree,
                                            const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  ScratchIndex index(engine);
  auto read = run_git_command(
      index.command(engine, repository, folder, WorkTreeUse::write, {"read-tree", "--end-of-options", tree}),
      "git read-tree");
  if (!read) return std::unexpected(step_failure("The files could not be prepared", read.error()));
  auto written = run_git_command(
      index.command(engine, repository, folder, WorkTreeUse::write, {"checkout-index", "-a", "-f", "-q"}),
      "git checkout-index");
  if (!written) return std::unexpected(step_failure("The files could not be written", written.error()));
  return {};
}

std::expected<FolderSnapshot, ApiError> snapshot_folder(const GitEngine& engine, const fs::path& repository,
                                                        const fs::path& folder, std::string_view base,
                                                        const std::vector<std::string>& forced) {
  FolderFiles listing = TRY(list_folder_files(folder));
  auto tracked = tree_paths(engine, repository, base);
  if (!tracked) return std::unexpected(step_failure("The last capture could not be read", tracked.error()));
  const std::unordered_set<std::string_view> wanted(forced.begin(), forced.end());
  // The ignore rules decide for the files that are new, and for what is
  // left out: nothing inside an ignored folder is named to the person.
  std::vector<std::string> undecided;
  for (const auto& file : listing.files) {
    if (!tracked->contains(file) && !wanted.contains(file)) undecided.push_back(file);
  }
  for (const auto& left : listing.left_out) undecided.push_back(left.path);
  auto ignored = ignored_paths(engine, repository, folder, undecided);
  if (!ignored) return std::unexpected(step_failure("The folder could not be read", ignored.error()));

  FolderSnapshot snapshot;
  std::erase_if(listing.files, [&](const std::string& file) { return ignored->contains(file); });
  std::erase_if(listing.left_out, [&](const LeftOutFile& left) { return ignored->contains(left.path); });
  snapshot.left_out = std::move(listing.left_out);

  ScratchIndex index(engine);
  PreparedCommand add = index.command(engine, repository, folder, WorkTreeUse::read,
                                      {"update-index", "-z", "--add", "--remove", "--stdin"});
  add.standard_input = StreamMode::pipe;
  auto added = run_git_to_end(std::move(add), nul_joined(listing.files));
  if (!added) {
    return std::unexpected(step_failure("The folder could not be read", describe_run_failure(added.error(), "git update-index")));
  }
  const std::unordered_set<std::string_view> stored(listing.files.begin(), listing.files.end());
  if (added->exit_code != 0) return std::unexpected(update_failure(*added, stored));
  // Git passes over, with a word on standard error, a path it will not
  // store; the rules above already leave such names out, and this names any
  // that a git of another version refuses besides.
  for (const auto& path : paths_git_passed_over(added->error, stored)) {
    snapshot.left_out.push_back({path, LeftOutReason::refused_name});
  }
  std::sort(snapshot.left_out.begin(), snapshot.left_out.end(),
            [](const LeftOutFile& a, const LeftOutFile& b) { return a.path < b.path; });
  auto tree =
      run_git_command(index.command(engine, repository, folder, WorkTreeUse::read, {"write-tree"}), "git write-tree");
  if (!tree) return std::unexpected(step_failure("The folder could not be recorded", tree.error()));
  snapshot.tree = trimmed(tree->output);
  return snapshot;
}

std::expected<bool, ApiError> has_ignored_files(const GitEngine& engine, const fs::path& repository,
                                                const fs::path& folder, std::string_view tree) {
  const FolderFiles listing = TRY(list_folder_files(folder));
  auto tracked = tree_paths(engine, repository, tree);
  if (!tracked) return std::unexpected(api_error(500, tracked.error()));
  std::vector<std::string> untracked;
  for (const auto& file : listing.files) {
    if (!tracked->contains(file)) untracked.push_back(file);
  }
  auto ignored = ignored_paths(engine, repository, folder, untracked);
  if (!ignored) return std::unexpected(api_error(500, ignored.error()));
  return !ignored->empty();
}

}  // namespace elvast::corvana
