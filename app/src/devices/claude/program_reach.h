#pragma once
// How far a command reaches beyond the files its words name, for the
// programs whose own options or defaults reach further: readers that follow
// the links of the trees they walk, unpackers that write names only the
// archive holds, and options that make a program start another one or take
// settings the command does not show (tar --to-command, git -c, a git
// subcommand that runs a tool). These hold for a program granted by name
// too: granting tar is granting it to pack and unpack, not to run commands.
#include <optional>
#include <string>
#include <vector>

#include "devices/claude/shell_command.h"

namespace elvast {

struct ProgramReach {
  // Trees the program reads with their links followed ("." for the folder
  // it runs in).
  std::vector<std::string> trees_read_through_links;
  // Folders the program writes into under names the command does not show
  // (an archive's members).
  std::vector<std::string> folders_written_unnamed;
  // The option or subcommand that makes the program start another program,
  // take settings from the words or the environment, or write wherever a
  // file it reads says; none when there is none.
  std::optional<std::string> way_out;
};

ProgramReach program_reach(const ProgramUse& use);

}  // namespace elvast
