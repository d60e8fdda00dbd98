/*
 * Reads a repository's history by running git and parsing what it prints: the entries of a tree,
 * the commits behind a revision, the files changed between two revisions and the patch of one
 * file. Each function builds its arguments, turns the output into text and cuts it into records.
 * The records are views into that text, so the text stays in a local variable until they have been
 * copied. Where git has nothing to show, some functions answer with an empty optional or list
 * instead of an error.
 */
#include "corvana/git/git_history.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/try.h"
#include "corvana/git/git_command.h"
#include "corvana/git/git_records.h"
#include "corvana/git/git_objects.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// The code must not be empty, since its first character is read unchecked. "M" and any letter not
// named here count as changed.
std::string status_of(std::string_view code) {
  switch (code.front()) {
    case 'A':
      return "added";
    case 'D':
      return "removed";
    case 'T':
      return "retyped";
    default:
      return "changed";
  }
}

// The largest length at or below `limit` that ends on a character boundary.
std::size_t boundary_at_or_below(std::string_view text, std::size_t limit) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character. In "aé" (61 C3 A9) a limit of 2 would
  // split the é, so the cut moves back to 1.
  std::size_t cut = std::min(limit, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::expected<std::optional<std::vector<TreeEntry>>, ApiError> list_tree(const GitEngine& engine,
                                                                         const fs::path& repository,
                                                                         std::string_view revision,
                                                                         std::string_view folder) {
  // "main" with the folder "src" becomes "main:src", which git reads as that folder's tree; an
  // empty folder lists the revision's root.
  const std::string spec = folder.empty() ? std::string(revision) : std::string(revision) + ":" + std::string(folder);
  PreparedCommand command = git_command(engine, repository);
  command.arguments.insert(command.arguments.end(), {"ls-tree", "-l", "-z", "--end-of-options", spec});
  auto output = run_git_to_end(std::move(command));
  if (!output) return std::unexpected(git_run_error(output.error()));
  // Git ran but could not list this, as for an unknown revision or folder. That is kept apart from
  // a git that could not run and from a tree without entries.
  if (output->exit_code != 0) return std::nullopt;
  std::vector<TreeEntry> entries;
  const std::string text = git_text(output->output);
  for (auto record : nul_pieces(text)) {
    if (auto entry = parse_tree_entry(record, folder)) entries.push_back(std::move(*entry));
  }
  // Folders come before everything else, and within each group names are compared byte by byte, so
  // "Z" stands before "a".
  std::stable_sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    const bool a_folder = a.kind == "folder";
    const bool b_folder = b.kind == "folder";
    if (a_folder != b_folder) return a_folder;
    return a.name < b.name;
  });
  return entries;
}

std::expected<std::vector<CommitSummary>, ApiError> list_commits(const GitEngine& engine, const fs::path& repository,
                                                                 std::string_view revision, std::uint64_t limit) {
  // A revision that does not resolve to a commit gives an empty list here, before rev-list could
  // fail on it.
  if (!resolve_commit(engine, repository, revision)) return std::vector<CommitSummary>{};
  // One line per commit: hash, parents, author, author date and subject, with the byte 0x1f
  // between them.
  auto output = TRY(git_output(engine, repository,
                               {"rev-list", "--max-count=" + std::to_string(limit), "--no-commit-header",
                                "--format=%H%x1f%P%x1f%an%x1f%aI%x1f%s", "--end-of-options", revision}));
  // The trimming below removes the last line end but not a 0x1f, which is no white space, so an
  // empty last subject keeps its separator.
  std::string text = git_text(output.output);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::vector<CommitSummary> commits;
  CommitLineCursor cursor(text);
  while (auto commit = cursor.parse_commit_line()) commits.push_back(std::move(*commit));
  return commits;
}

std::expected<std::vector<ChangedFile>, ApiError> list_changed_files(const GitEngine& engine,
                                                                     const fs::path& repository,
                                                                     std::string_view from, std::string_view to) {
  auto names = TRY(git_output(engine, repository,
                              {"diff-tree", "-r", "-z", "--no-renames", "--no-ext-diff", "--no-textconv",
                               "--name-status", "--end-of-options", from, to}));
  std::vector<ChangedFile> files;
  const std::string name_text = git_text(names.output);
  const auto pieces = nul_pieces(name_text);
  // Status and path alternate, as in "M", "a.txt", "A", "b.txt". --no-renames keeps it to pairs,
  // since a rename would bring two paths.
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    files.push_back(ChangedFile{std::nullopt, std::nullopt, std::string(pieces[i + 1]), status_of(pieces[i])});
  }

  auto counts = TRY(git_output(engine, repository,
                               {"diff-tree", "-r", "-z", "--no-renames", "--no-ext-diff", "--no-textconv", "--numstat",
                                "--end-of-options", from, to}));
  std::map<std::string, std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>, std::less<>> by_path;
  const std::string count_text = git_text(counts.output);
  for (auto piece : nul_pieces(count_text)) {
    const auto first = piece.find('\t');
    if (first == std::string_view::npos) continue;
    const auto second = piece.find('\t', first + 1);
    if (second == std::string_view::npos) continue;
    // "3\t1\ta.txt" has its tabs at 1 and 3, giving 3 additions, 1 deletion and the path from 4
    // on. Later tabs belong to the path.
    by_path[std::string(piece.substr(second + 1))] = {parse_git_count(piece.substr(0, first)),
                                                      parse_git_count(piece.substr(first + 1, second - first - 1))};
  }
  for (auto& file : files) {
    // A file without a counts record keeps both numbers unset, which is not the same as zero.
    if (auto found = by_path.find(file.path); found != by_path.end()) {
      file.additions = found->second.first;
      file.deletions = found->second.second;
    }
  }
  std::sort(files.begin(), files.end(), [](const ChangedFile& a, const ChangedFile& b) { return a.path < b.path; });
  return files;
}

std::expected<std::optional<std::string>, ApiError> file_patch(const GitEngine& engine, const fs::path& repository,
                                                               std::string_view from, std::string_view to,
                                                               std::string_view path, std::uint64_t limit) {
  auto output = TRY(git_output(engine, repository,
                               {"diff-tree", "-p", "--no-color", "--no-renames", "--no-ext-diff", "--no-textconv",
                                "--end-of-options", from, to, "--", path}));
  // No output means that the path does not differ between the two revisions.
  if (output.output.empty()) return std::nullopt;
  // Looked for in the raw bytes, before they are turned into text.
  if (output.output.find('\0') != std::string::npos) return std::string("(binary file)");
  std::string text = git_text(output.output);
  if (text.size() <= limit) return text;
  // Taking the smaller value first keeps the 64-bit limit within what size_t can hold.
  text.resize(boundary_at_or_below(text, static_cast<std::size_t>(std::min<std::uint64_t>(limit, text.size()))));
  // The notice is added after the cut, so the result can be longer than the limit.
  text += kPatchCutNotice;
  return text;
}

}  // namespace elvast::corvana
