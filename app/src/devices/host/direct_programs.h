#pragma once
// The catalogue of programs a host grant may allow, in the order they are shown.
#include <array>
#include <string_view>

namespace elvast::devices {

struct DirectProgram {
  std::string_view key;
  std::string_view label;
  std::string_view description;
  bool shell;  // a full shell: any command, as the person
  // The executables that stand for the key on this system, tried in order
  // (empty names are skipped). A command may start with one of them as well
  // as with the key: a person types `sh` for the system shell.
  std::array<std::string_view, 2> names;
};

inline constexpr std::array<DirectProgram, 11> kDirectPrograms{{
    {"git", "Git", "Version control on the folder.", false, {"git", ""}},
    {"node", "Node.js",
     "Run JavaScript. A Node.js or npm grant is full trust: with it the agent can run any code, as you.", false,
     {"node", "nodejs"}},
    {"npm", "npm", "Install and run Node.js project scripts.", false, {"npm", ""}},
    {"npx", "npx", "Run a Node.js package command.", false, {"npx", ""}},
    {"cargo", "Cargo", "Build and test Rust.", false, {"cargo", ""}},
    {"python", "Python", "Run Python.", false, {"python3", "python"}},
    {"dotnet", ".NET", "Build and run .NET.", false, {"dotnet", ""}},
    {"godot", "Godot", "Export or run a Godot project.", false, {"godot", "godot4"}},
    {"claude", "Claude Code",
     "Uses Claude Code signed in on this computer. Release requests run a full session with commands governed by this "
     "folder grant. The older contribution agent task only edits files.",
     false, {"claude", ""}},
    {"powershell", "PowerShell (pwsh)",
     "Any command, as you. Grant it only when the task needs a shell.", true, {"pwsh", ""}},
    {"cmd", "Shell (sh)", "Any command, as you. Grant it only when the task needs a shell.", true, {"sh", ""}},
}};

// True exactly for the catalogue's keys, compared byte for byte.
constexpr bool direct_program_key(std::string_view key) {
  for (const auto& program : kDirectPrograms) {
    if (program.key == key) return true;
  }
  return false;
}

// The word this system knows a key's program by, for the sentences that
// name it: the first of its executables (`sh` for `cmd`), or the key itself.
constexpr std::string_view direct_program_word(std::string_view key) {
  for (const auto& program : kDirectPrograms) {
    if (program.key == key && !program.names[0].empty()) return program.names[0];
  }
  return key;
}

// The catalogue key that a command's first word names: the key itself, or
// one of the executables that stand for it here; empty when it names none.
constexpr std::string_view direct_program_key_named(std::string_view word) {
  for (const auto& program : kDirectPrograms) {
    if (program.key == word) return program.key;
  }
  for (const auto& program : kDirectPrograms) {
    for (std::string_view name : program.names) {
      if (!name.empty() && name == word) return program.key;
    }
  }
  return {};
}

}  // namespace elvast::devices
