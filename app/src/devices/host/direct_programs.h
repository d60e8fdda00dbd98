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
};

inline constexpr std::array<DirectProgram, 11> kDirectPrograms{{
    {"git", "Git", "Version control on the folder.", false},
    {"node", "Node.js",
     "Run JavaScript. A Node.js or npm grant is full trust: with it the agent can run any code, as you.", false},
    {"npm", "npm", "Install and run Node.js project scripts.", false},
    {"npx", "npx", "Run a Node.js package command.", false},
    {"cargo", "Cargo", "Build and test Rust.", false},
    {"python", "Python", "Run Python.", false},
    {"dotnet", ".NET", "Build and run .NET.", false},
    {"godot", "Godot", "Export or run a Godot project.", false},
    {"claude", "Claude Code",
     "Uses Claude Code signed in on this computer. Release requests run a full session with commands governed by this "
     "folder grant. The older contribution agent task only edits files.",
     false},
    {"powershell", "PowerShell (pwsh)",
     "Any command, as you. Grant it only when the task needs a shell.", true},
    {"cmd", "Shell (sh)", "Any command, as you. Grant it only when the task needs a shell.", true},
}};

// True exactly for the catalogue's keys, compared byte for byte.
constexpr bool direct_program_key(std::string_view key) {
  for (const auto& program : kDirectPrograms) {
    if (program.key == key) return true;
  }
  return false;
}

}  // namespace elvast::devices
