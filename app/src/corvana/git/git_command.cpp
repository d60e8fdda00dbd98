/*
 * Builds git commands layer by layer, runs them and turns their failures into sentences or API
 * errors. Each git_command overload extends the simpler one, and the caller adds the subcommand
 * last, because git reads its global options only before it. Running has two levels:
 * run_git_to_end reports any exit code as output, while run_git_command, run_git_probe and
 * git_output accept only exit code 0.
 */
#include "corvana/git/git_command.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/agent_folders.h"
#include "core/text.h"
#include "platform/process_output.h"
#include "platform/quick_program.h"

namespace elvast::corvana {
namespace {

// What git may still see of this process: where programs and scratch files
// are. Everything else (HOME, XDG folders, GIT_* variables, locale, the
// terminal) is left behind.
constexpr const char* kInheritedVariables[] = {"TMPDIR", "TEMP", "TMP"};

void set_isolated_environment(PreparedCommand& command, const GitEngine& engine) {
  // The programs git starts itself (ssh, its helpers) are looked up on this
  // PATH, outside any wall: never in a folder an agent may write.
  if (const char* path = std::getenv("PATH")) command.set_environment("PATH", path_outside_agent_folders(path));
  for (const char* name : kInheritedVariables) {
    if (const char* value = std::getenv(name)) command.set_environment(name, value);
  }
  const std::string home = engine.home.string();
  command.set_environment("HOME", home);
  // Git looks for a personal ignore and attributes file under this folder, so pointing it into the
  // engine's home keeps the user's own files from changing what is stored.
  command.set_environment("XDG_CONFIG_HOME", (engine.home / "no-hooks").string());
  command.set_environment("GIT_CONFIG_NOSYSTEM", "1");
  // Takes the place of the user's own .gitconfig.
  command.set_environment("GIT_CONFIG_GLOBAL", (engine.home / "gitconfig").string());
  command.set_environment("GIT_ATTR_NOSYSTEM", "1");
  // A git that wants a password then fails instead of asking. A question nobody sees would block
  // the calling thread, as run_git_to_end has no time limit.
  command.set_environment("GIT_TERMINAL_PROMPT", "0");
  command.set_environment("GIT_ASKPASS", "");
  // Commands that only read, such as status, then skip refreshing the index on disk and do not
  // compete for its lock.
  command.set_environment("GIT_OPTIONAL_LOCKS", "0");
  // Keeps git's messages untranslated, whatever language the computer uses.
  command.set_environment("LC_ALL", "C");
  command.set_environment("GIT_COMMITTER_NAME", kCommitterName);
  command.set_environment("GIT_COMMITTER_EMAIL", kCommitterEmail);
}

}  // namespace

PreparedCommand git_command(const GitEngine& engine) {
  PreparedCommand command;
  command.program = engine.git;
  set_isolated_environment(command, engine);
  command.arguments = {"--no-pager"};
  // Options given with -c outrank configuration files, the repository's own included, so a setting
  // stored there cannot bring hooks or a file monitor back. With core.symlinks=false a checkout
  // writes a link as a small text file holding its target, and the gc and maintenance settings
  // stop git from starting automatic repacking.
  const std::string options[] = {
      "core.hooksPath=" + (engine.home / "no-hooks").string(),
      "credential.helper=",
      "core.autocrlf=false",
      "core.symlinks=false",
      "core.longpaths=true",
      "core.protectNTFS=true",
      "core.fsmonitor=false",
      "gc.auto=0",
      "maintenance.auto=false",
      "diff.external=",
      "safe.directory=*",
  };
  for (const auto& option : options) {
    command.arguments.push_back("-c");
    command.arguments.push_back(option);
  }
  // A git that tries to read input meets the end at once. A caller that passes input to
  // run_git_to_end must first change this to a pipe.
  command.standard_input = StreamMode::null;
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  return command;
}

PreparedCommand git_command(const GitEngine& engine, const std::filesystem::path& repository) {
  PreparedCommand command = git_command(engine);
  // Naming the repository stops git from searching the current folder and its parents for one.
  command.arguments.push_back("--git-dir=" + repository.string());
  return command;
}

PreparedCommand git_command(const GitEngine& engine, const std::filesystem::path& repository,
                            const std::filesystem::path& work_tree, WorkTreeUse use) {
  PreparedCommand command = git_command(engine, repository);
  command.arguments.push_back("--work-tree=" + work_tree.string());
  const std::optional<ConfinementKind> kind = confinement_support().kind;
  // Without confinement support the command is still returned and runs without a wall.
  if (!kind) return command;
  Confinement wall{*kind, {repository, engine.tmp}, {engine.home, engine.git}};
  (use == WorkTreeUse::write ? wall.writable : wall.readable).push_back(work_tree);
  std::error_code error;
  // engine.git may be a link, so the real program file is made readable beside it. If it cannot be
  // resolved, the wall keeps only the path as given.
  if (auto program = std::filesystem::canonical(engine.git, error); !error) wall.readable.push_back(program);
  command.confinement = std::move(wall);
  return command;
}

std::expected<GitOutput, GitRunFailure> run_git_to_end(PreparedCommand command, std::string_view input) {
  auto process = start_bounded_process(std::move(command));
  // The flag separates a git that never ran from one whose run broke off, and describe_run_failure
  // picks its sentence by it.
  if (!process) return std::unexpected(GitRunFailure{false, process.error().reason});
  auto finished = run_to_end(*process, input);
  if (!finished) return std::unexpected(GitRunFailure{true, finished.error()});
  return GitOutput{finished->exit_code, std::move(finished->output), std::move(finished->error)};
}

std::string describe_run_failure(const GitRunFailure& failure, std::string_view label) {
  if (!failure.started) return fmt::format("{} could not start ({}).", label, failure.reason);
  return fmt::format("{} did not finish ({}).", label, failure.reason);
}

ApiError git_run_error(const GitRunFailure& failure) { return api_error(500, describe_run_failure(failure, "Git")); }

std::string exit_failure_text(const GitOutput& output, std::string_view label) {
  // Made valid UTF-8 before trimming, since git can print file names in any bytes. With the label
  // "git", "fatal: bad object\n" becomes "git: fatal: bad object".
  const std::string error = trim_unicode(git_text(output.error));
  if (error.empty()) return fmt::format("{} failed.", label);
  return fmt::format("{}: {}", label, error);
}

namespace {

// Shared by both ways of running, so a failed probe and a failed full run are worded alike.
std::expected<GitOutput, std::string> succeeded(std::expected<GitOutput, GitRunFailure> output, std::string_view label) {
  if (!output) return std::unexpected(describe_run_failure(output.error(), label));
  if (output->exit_code == 0) return std::move(*output);
  return std::unexpected(exit_failure_text(*output, label));
}

}  // namespace

std::expected<GitOutput, std::string> run_git_command(PreparedCommand command, std::string_view label) {
  return succeeded(run_git_to_end(std::move(command)), label);
}

std::expected<GitOutput, std::string> run_git_probe(const PreparedCommand& command, std::string_view label) {
  auto output = run_quick_program(command);
  // Repacks the quick program's failure into GitRunFailure so that succeeded can word it.
  if (!output) return succeeded(std::unexpected(GitRunFailure{output.error().started, output.error().reason}), label);
  return succeeded(GitOutput{output->exit_code, std::move(output->output), std::move(output->error)}, label);
}

std::expected<GitOutput, ApiError> git_output(const GitEngine& engine, const std::filesystem::path& repository,
                                              std::initializer_list<std::string_view> arguments) {
  PreparedCommand command = git_command(engine, repository);
  for (auto argument : arguments) command.arguments.emplace_back(argument);
  auto output = run_git_command(std::move(command), "git");
  // The texts nest: standard error "fatal: bad object" arrives as "Git could not complete this
  // (git: fatal: bad object)."
  if (!output) return std::unexpected(git_failure(output.error()));
  return std::move(*output);
}

ApiError git_failure(std::string_view failure) {
  return api_error(500, fmt::format("Git could not complete this ({}).", failure));
}

std::string git_text(std::string_view bytes) { return to_valid_utf8(bytes); }

}  // namespace elvast::corvana
