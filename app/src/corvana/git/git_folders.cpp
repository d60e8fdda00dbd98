#include "corvana/git/git_folders.h"

#include <system_error>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "core/text.h"
#include "core/uuid.h"
#include "corvana/git/git_command.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// A fresh index file name that no other operation uses; the file itself is
// made by the first read-tree and removed when this goes away.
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
  // given when there is one, and the arguments after that.
  PreparedCommand command(const GitEngine& engine, const fs::path& repository, const fs::path* work_tree,
                          std::initializer_list<std::string_view> arguments) const {
    PreparedCommand prepared = git_command(engine, repository);
    prepared.set_environment("GIT_INDEX_FILE", path_.string());
    if (work_tree) prepared.arguments.push_back("--work-tree=" + work_tree->string());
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

}  // namespace

std::expected<void, ApiError> checkout_tree(const GitEngine& engine, const fs::path& repository, std::string_view tree,
                                            const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(file_failure(error.message()));
  ScratchIndex index(engine);
  auto read = run_git_command(index.command(engine, repository, &folder, {"read-tree", "--end-of-options", tree}),
                              "git read-tree");
  if (!read) return std::unexpected(step_failure("The files could not be prepared", read.error()));
  auto written = run_git_command(index.command(engine, repository, &folder, {"checkout-index", "-a", "-f", "-q"}),
                                 "git checkout-index");
  if (!written) return std::unexpected(step_failure("The files could not be written", written.error()));
  return {};
}

std::expected<std::string, ApiError> snapshot_folder(const GitEngine& engine, const fs::path& repository,
                                                     const fs::path& folder, std::string_view base) {
  ScratchIndex index(engine);
  auto read = run_git_command(index.command(engine, repository, nullptr, {"read-tree", "--end-of-options", base}),
                              "git read-tree");
  if (!read) return std::unexpected(step_failure("The last capture could not be read", read.error()));
  auto added =
      run_git_command(index.command(engine, repository, &folder, {"add", "-A", "--", "."}), "git add");
  if (!added) return std::unexpected(step_failure("The folder could not be read", added.error()));
  auto tree = run_git_command(index.command(engine, repository, &folder, {"write-tree"}), "git write-tree");
  if (!tree) return std::unexpected(step_failure("The folder could not be recorded", tree.error()));
  return trimmed(tree->output);
}

std::expected<bool, ApiError> has_ignored_files(const GitEngine& engine, const fs::path& repository,
                                                const fs::path& folder, std::string_view tree) {
  ScratchIndex index(engine);
  auto read = run_git_command(index.command(engine, repository, nullptr, {"read-tree", "--end-of-options", tree}),
                              "git read-tree");
  if (!read) return std::unexpected(api_error(500, read.error()));
  auto listed = run_git_command(
      index.command(engine, repository, &folder, {"ls-files", "--others", "--ignored", "--exclude-standard", "-z"}),
      "git ls-files");
  if (!listed) return std::unexpected(api_error(500, listed.error()));
  return !listed->output.empty();
}

}  // namespace elvast::corvana
