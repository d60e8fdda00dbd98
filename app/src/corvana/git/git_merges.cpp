/*
 * Answers ancestry questions and merges two revisions by running one git command per call and
 * reading its exit code and output. The two queries fold a failed run, a refusal and a plain no
 * into one empty or false answer. The merge tells a clean result, a conflicted one and a failure
 * apart, and reports the failure as an ApiError.
 */
#include "corvana/git/git_merges.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "corvana/git/git_command.h"
#include "corvana/git/git_objects.h"
#include "corvana/git/git_records.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;

// Drops the reason when the run itself fails, but passes a non-zero exit code through, so the
// caller must still check it.
std::optional<GitOutput> run_quietly(const GitEngine& engine, const fs::path& repository,
                                     std::initializer_list<std::string_view> arguments) {
  PreparedCommand command = git_command(engine, repository);
  for (auto argument : arguments) command.arguments.emplace_back(argument);
  auto output = run_git_to_end(std::move(command));
  if (!output) return std::nullopt;
  return std::move(*output);
}

}  // namespace

std::optional<std::string> merge_base(const GitEngine& engine, const fs::path& repository, std::string_view a,
                                      std::string_view b) {
  auto output = run_quietly(engine, repository, {"merge-base", "--end-of-options", a, b});
  // Git exits 1 when the two histories share no commit, so that case and an unknown revision both
  // end as none.
  if (!output || output->exit_code != 0) return std::nullopt;
  return trim_unicode(git_text(output->output));
}

bool is_ancestor(const GitEngine& engine, const fs::path& repository, std::string_view a, std::string_view b) {
  auto output = run_quietly(engine, repository, {"merge-base", "--is-ancestor", "--end-of-options", a, b});
  return output && output->exit_code == 0;
}

std::expected<MergeOutcome, ApiError> merge_trees(const GitEngine& engine, const fs::path& repository,
                                                  std::string_view ours, std::string_view theirs) {
  PreparedCommand command = git_command(engine, repository);
  command.arguments.insert(command.arguments.end(), {"merge-tree", "--write-tree", "--name-only", "--no-messages",
                                                     "--end-of-options", std::string(ours), std::string(theirs)});
  auto output = run_git_to_end(std::move(command));
  if (!output) {
    if (!output.error().started) return std::unexpected(git_run_error(output.error()));
    return std::unexpected(api_error(500, fmt::format("Git could not compare these lines of work ({}).",
                                                      output.error().reason)));
  }
  // Exit code 1 means conflicts; 2 and more (or a negative code) mean git failed.
  if (output->exit_code >= 2 || output->exit_code < 0) {
    return std::unexpected(api_error(500, fmt::format("Git could not compare these lines of work ({}).",
                                                      trim_unicode(git_text(output->error)))));
  }
  const std::string text = git_text(output->output);
  const auto lines = split_lines(text);
  // Exit code 1 alone does not prove a merge, because git can also refuse a revision with it. A
  // real result, clean or conflicted, starts with the merged tree's id.
  if (lines.empty() || !is_object_id(trim_unicode(lines.front()))) {
    return std::unexpected(api_error(500, "Git did not report a merged tree."));
  }
  MergeOutcome outcome{trim_unicode(lines.front()), {}};
  if (output->exit_code == 1) {
    // Under --name-only the conflicted paths follow the tree id, one a line, up to the first blank
    // line.
    for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) outcome.conflicts.emplace_back(lines[i]);
    // Sorting comes first because unique drops only neighbours: b, a, b becomes a, b, b and then
    // a, b.
    std::sort(outcome.conflicts.begin(), outcome.conflicts.end());
    outcome.conflicts.erase(std::unique(outcome.conflicts.begin(), outcome.conflicts.end()), outcome.conflicts.end());
  }
  return outcome;
}

}  // namespace elvast::corvana
