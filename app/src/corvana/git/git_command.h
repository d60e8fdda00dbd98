#pragma once
// Every git command runs in one isolated form: a cleared environment with a
// fixed set of variables, the engine's own global configuration, no system
// configuration, no hooks, no credential helper, no pager, no prompts, a
// fixed committer, and the repository always named by --git-dir.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "corvana/git/git_engine.h"
#include "platform/prepared_command.h"

namespace elvast::corvana {

// The committer of every commit the store writes.
inline constexpr std::string_view kCommitterName = "Elvast Corvana";
inline constexpr std::string_view kCommitterEmail = "corvana@elvast.invalid";
// The reserved pseudo-domain of every address the store gives git.
inline constexpr std::string_view kAddressDomain = "elvast.invalid";

struct GitOutput {
  std::int32_t exit_code = 0;
  std::string output;  // standard output, whole
  std::string error;   // standard error, whole
};

// The command so far: program, isolated environment, "--no-pager", the
// eleven "-c" options and, with a repository, "--git-dir=<repository>". The
// caller appends its subcommand and arguments (an operation may first add
// "--work-tree=<folder>", GIT_INDEX_FILE and the author variables, or ask for
// a pipe on standard input). Standard input is the null device; both outputs
// are pipes.
PreparedCommand git_command(const GitEngine& engine);
PreparedCommand git_command(const GitEngine& engine, const std::filesystem::path& repository);

// What a git with a work tree does there.
enum class WorkTreeUse { read, write };

// The command of the repository with "--work-tree=<folder>" added, run in
// the kernel's wall (platform/confinement.h) where this computer has one:
// the folders git works in may be an agent's, which can swap a file or a
// folder there for a link between git's look at a path and its open, and the
// wall lets git read (or, for a checkout, write) only that folder, write its
// repository and the engine's scratch files, and read the engine's settings
// and the system's programs. A link swapped in then leads git nowhere.
PreparedCommand git_command(const GitEngine& engine, const std::filesystem::path& repository,
                            const std::filesystem::path& work_tree, WorkTreeUse use);

// Why a git process gave no output: it could not be started, or its output
// could not be read to the end; with the system's text.
struct GitRunFailure {
  bool started = false;
  std::string reason;
};

// Starts the command, feeds it `input` when it asked for a pipe on standard
// input, and runs it to its end, whatever its exit code. No time limit: the
// calling thread waits for git.
std::expected<GitOutput, GitRunFailure> run_git_to_end(PreparedCommand command, std::string_view input = {});

// "<label> could not start (<reason>)." or "<label> did not finish (<reason>)."
std::string describe_run_failure(const GitRunFailure& failure, std::string_view label);
// The same with the label "Git", as 500.
ApiError git_run_error(const GitRunFailure& failure);

// "<label>: <standard error, trimmed>", or "<label> failed." when git printed
// nothing on standard error: how a git that ended in failure is told.
std::string exit_failure_text(const GitOutput& output, std::string_view label);

// run_git_to_end, succeeding only for exit code 0; otherwise
// "<label>: <standard error, trimmed>" or "<label> failed." when git printed
// nothing on standard error.
std::expected<GitOutput, std::string> run_git_command(PreparedCommand command, std::string_view label);

// The same for a command that answers at once and starts nothing, such as
// `git --version` (which runs on the way to the window's first status): it is
// started without the keeper of a bounded start (platform/quick_program.h).
std::expected<GitOutput, std::string> run_git_probe(const PreparedCommand& command, std::string_view label);

// git_command with the repository, then the arguments, run with the label
// "git"; a failure F is 500 "Git could not complete this (F).".
std::expected<GitOutput, ApiError> git_output(const GitEngine& engine, const std::filesystem::path& repository,
                                              std::initializer_list<std::string_view> arguments);

// 500 "Git could not complete this (<failure>)."
ApiError git_failure(std::string_view failure);

// Standard output or error read as text: UTF-8 with every ill-formed
// sequence replaced by U+FFFD.
std::string git_text(std::string_view bytes);

}  // namespace elvast::corvana
