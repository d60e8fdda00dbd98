/*
 * Creates a bare repository, writes trees and commits into it, moves its refs and reads objects
 * back, by building git command lines and interpreting what git prints. Writing runs in steps: a
 * tree id goes into a commit, and the commit's id then goes to a ref, which is the step that makes
 * it reachable by name. Reading a file asks for its type and size first and fetches the bytes only
 * when both fit. Failures become ApiErrors, except where a lookup treats them as "nothing there".
 */
#include "corvana/git/git_objects.h"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/store_failures.h"
#include "core/text.h"
#include "core/try.h"
#include "corvana/git/git_command.h"
#include "corvana/git/git_records.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// Git ends its answers with a newline, which must go before an id is compared or passed to another
// command.
std::string trimmed_text(std::string_view bytes) { return trim_unicode(git_text(bytes)); }

}  // namespace

std::expected<void, ApiError> init_bare_repository(const GitEngine& engine, const fs::path& repository) {
  std::error_code error;
  // A folder that already exists is no error here.
  fs::create_directories(repository, error);
  if (error) return std::unexpected(file_failure(error.message()));
  // The command is built without a repository, since there is none until init has run; the path
  // goes in as the last argument instead.
  PreparedCommand command = git_command(engine);
  command.arguments.insert(command.arguments.end(),
                           {"init", "--bare", "--quiet", "--initial-branch=main", repository.string()});
  auto done = run_git_command(std::move(command), "git init");
  if (!done) return std::unexpected(api_error(500, fmt::format("The project could not be created ({}).", done.error())));
  return {};
}

std::expected<std::string, ApiError> write_empty_tree(const GitEngine& engine, const fs::path& repository) {
  PreparedCommand command = git_command(engine, repository);
  command.arguments.insert(command.arguments.end(), {"hash-object", "-t", "tree", "-w", "--stdin"});
  // An empty tree object has no content, so git is given an input that ends without a byte; -w
  // makes it store the object and not just compute the id.
  command.standard_input = StreamMode::pipe;
  auto output = run_git_to_end(std::move(command));
  if (!output) return std::unexpected(git_run_error(output.error()));
  if (output->exit_code != 0) return std::unexpected(api_error(500, "Git could not write the empty tree."));
  return trimmed_text(output->output);
}

std::optional<std::string> resolve_commit(const GitEngine& engine, const fs::path& repository,
                                          std::string_view revision) {
  PreparedCommand command = git_command(engine, repository);
  // The "^{commit}" suffix follows an annotated tag to its commit and refuses a tree or a file, so
  // an id that exists but is no commit gives none.
  command.arguments.insert(command.arguments.end(),
                           {"rev-parse", "--verify", "--quiet", "--end-of-options", std::string(revision) + "^{commit}"});
  auto output = run_git_to_end(std::move(command));
  if (!output || output->exit_code != 0) return std::nullopt;
  std::string id = trimmed_text(output->output);
  if (!is_object_id(id)) return std::nullopt;
  return id;
}

// Takes a commit or a tree, since "^{tree}" leads from a commit to its tree and leaves a tree as
// it is. Unlike resolve_commit, an unknown revision is an error here.
std::expected<std::string, ApiError> resolve_tree(const GitEngine& engine, const fs::path& repository,
                                                  std::string_view revision) {
  auto output = TRY(git_output(engine, repository,
                               {"rev-parse", "--verify", "--end-of-options", std::string(revision) + "^{tree}"}));
  // The cast below matters: isspace is undefined for a negative char, which a byte above 127 can
  // be.
  std::string tree = git_text(output.output);
  while (!tree.empty() && std::isspace(static_cast<unsigned char>(tree.back()))) tree.pop_back();
  return tree;
}

std::expected<std::string, ApiError> commit_tree(const GitEngine& engine, const fs::path& repository,
                                                 std::string_view tree, const std::vector<std::string>& parents,
                                                 std::string_view message, const GitAuthor& author) {
  PreparedCommand command = git_command(engine, repository);
  // The author travels in the environment because commit-tree has no option for it.
  command.set_environment("GIT_AUTHOR_NAME", author.name);
  command.set_environment("GIT_AUTHOR_EMAIL", author.email);
  command.arguments.insert(command.arguments.end(), {"commit-tree", std::string(tree)});
  // The order of the parents is kept, and git treats the first one as the main line.
  for (const auto& parent : parents) command.arguments.insert(command.arguments.end(), {"-p", parent});
  // Trimming only decides whether the message is blank; any other text is passed with its spaces,
  // so "  first  " stays as it is.
  const bool blank = trim_unicode(message).empty();
  command.arguments.insert(command.arguments.end(), {"-m", blank ? std::string("Update") : std::string(message)});
  auto output = run_git_command(std::move(command), "git commit-tree");
  if (!output) return std::unexpected(api_error(500, fmt::format("Git could not record this ({}).", output.error())));
  return trimmed_text(output->output);
}

std::expected<void, ApiError> update_ref(const GitEngine& engine, const fs::path& repository, std::string_view ref,
                                         std::string_view new_id, std::optional<std::string_view> old_id) {
  PreparedCommand command = git_command(engine, repository);
  // Git compares the old value and writes the new one under its lock on the ref, so of two callers
  // holding the same old id only one can win. With --no-deref the named ref itself is written, not
  // one it points to.
  command.arguments.insert(command.arguments.end(), {"update-ref", "--no-deref", std::string(ref), std::string(new_id),
                                                     std::string(old_id.value_or(kNoCommit))});
  // Whatever git says (a lost race included), the caller's view is stale.
  if (!run_git_command(std::move(command), "git update-ref")) {
    return std::unexpected(api_error(409, "This changed since you looked. Refresh and try again."));
  }
  return {};
}

std::expected<std::optional<ObjectInfo>, ApiError> object_info(const GitEngine& engine, const fs::path& repository,
                                                               std::string_view revision, std::string_view path) {
  PreparedCommand command = git_command(engine, repository);
  command.arguments.insert(command.arguments.end(),
                           {"cat-file", "--batch-check=%(objecttype) %(objectsize)", "--end-of-options"});
  command.standard_input = StreamMode::pipe;
  // The name goes in on standard input as one line, and the format asks for a reply such as "blob
  // 2048". A name that leads nowhere is reported in that reply, which is why the text is examined.
  auto output = run_git_to_end(std::move(command), fmt::format("{}:{}\n", revision, path));
  if (!output) return std::unexpected(git_run_error(output.error()));
  const std::string answer = trimmed_text(output->output);
  if (answer.empty() || answer.ends_with(" missing") || answer.find("ambiguous") != std::string::npos) {
    return std::nullopt;
  }
  // For "blob 2048" the first blank is at 4, so the kind is "blob"; the view then starts at 5 and,
  // with no further blank, the whole "2048" is parsed.
  const auto blank = answer.find_first_of(" \t\n");
  ObjectInfo info{answer.substr(0, blank), 0};
  if (blank != std::string::npos) {
    std::string_view size = answer;
    size.remove_prefix(answer.find_first_not_of(" \t\n", blank));
    info.size = parse_git_count(size.substr(0, size.find_first_of(" \t\n"))).value_or(0);
  }
  return info;
}

std::expected<std::optional<std::string>, ApiError> read_blob_at_revision(const GitEngine& engine,
                                                                          const fs::path& repository,
                                                                          std::string_view revision,
                                                                          std::string_view path, std::uint64_t limit) {
  auto info = TRY(object_info(engine, repository, revision, path));
  // A folder or a commit at the path counts as no file, the same as a missing path.
  if (!info || info->kind != "blob") return std::nullopt;
  // The limit is inclusive: 2048 bytes pass a limit of 2048 and fail one of 2047, whose message
  // says 1 KiB because the division rounds down.
  if (info->size > limit) {
    return std::unexpected(api_error(413, fmt::format("{} is larger than {} KiB.", path, limit / 1024)));
  }
  auto output =
      TRY(git_output(engine, repository, {"cat-file", "blob", "--end-of-options", fmt::format("{}:{}", revision, path)}));
  return std::move(output.output);
}

}  // namespace elvast::corvana
