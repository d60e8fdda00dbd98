// walled_run <job access JSON> <temporary folder> -- PROGRAM [ARG...]
//
// Runs the program inside the wall a delivery job's Claude Code runs in, made
// by the program's own code from the job's access (devices/claude/claude_wall.h)
// and started the way the job's Claude Code is (platform/job_process.h), with
// this process's environment and the wall's additions. Its standard streams
// are this process's; the exit status is the program's.
//
// The wall is the one this computer supports. Inside the oracle's sandbox
// that is Landlock only: bubblewrap cannot mount a /proc of its own within
// another bubblewrap sandbox's, so there the oracle runs without the wall
// (PolicyOracle::walled) and the bubblewrap wall is held by its own checks
// (app/src/platform/confinement_test.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/json_reader.h"
#include "devices/claude/claude_wall.h"
#include "devices/claude/job_access.h"
#include "platform/job_process.h"

extern char** environ;

namespace {

int fail(const std::string& reason) {
  std::fprintf(stderr, "walled_run: %s\n", reason.c_str());
  return 125;
}

// The program as exec would find it on the PATH.
std::filesystem::path find_program(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = std::min(folders.find(':', start), folders.size());
    std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace elvast;
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    return fail("usage: walled_run <job access JSON> <temporary folder> -- PROGRAM [ARG...]");
  }
  auto json = read_json(argv[1]);
  if (!json) return fail("the job access is not JSON");
  const JobAccess access = parse_job_access(*json);
  const std::optional<ConfinementKind> kind = confinement_support().kind;
  if (!kind) return fail("nothing can confine a process on this computer");

  PreparedCommand command;
  command.program = find_program(argv[4]);
  for (int i = 5; i < argc; ++i) command.arguments.emplace_back(argv[i]);
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      command.set_environment(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  // The job's own Claude Code state, as the job's runs have one.
  const ClaudeWall wall{*kind, access.folders, argv[2], std::filesystem::path(argv[2]) / "claude-state"};
  command.confinement = claude_confinement(wall, command.program, command.environment, {});
  for (const auto& [name, value] : claude_wall_environment(wall)) command.set_environment(name, value);
  std::error_code error;
  command.working_folder = std::filesystem::current_path(error);
  command.standard_input = StreamMode::inherit;
  command.standard_output = StreamMode::inherit;
  command.standard_error = StreamMode::inherit;
  auto process = start_bounded_process(std::move(command));
  if (!process) return fail("the program could not be started (" + process.error().reason + ")");
  return process->wait_for_exit();
}
