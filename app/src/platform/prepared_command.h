#pragma once
// Everything a child process is started with. The caller prepares it
// completely: nothing of this process's environment, folder or descriptors
// reaches the child unless it is named here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/confinement.h"
#include "platform/job_limits.h"
#include "platform/unique_fd.h"

namespace elvast {

enum class StreamMode {
  null,     // the null device
  inherit,  // this process's own stream
  pipe,     // a new pipe whose other end the `JobProcess` hands out
};

struct PreparedCommand {
  // The program file itself (no search on PATH: callers look programs up).
  std::filesystem::path program;
  // The arguments after the program name, which the child sees as argv[0].
  std::vector<std::string> arguments;
  // Empty: this process's current folder.
  std::filesystem::path working_folder;
  // The child's whole environment; a later entry of a name wins.
  std::vector<std::pair<std::string, std::string>> environment;
  StreamMode standard_input = StreamMode::null;
  StreamMode standard_output = StreamMode::null;
  StreamMode standard_error = StreamMode::null;
  // Further descriptors handed to the child at the given numbers (3 and up),
  // such as the two pipe ends of a browser's debugging channel.
  std::vector<std::pair<int, UniqueFd>> passed_descriptors;
  // The bounds of a job started with `spawn_bounded_process`. The kernel
  // counts threads as well as processes as tasks, so only jobs of programs
  // that run few threads bound their tasks (a browser alone runs more than 64
  // threads).
  JobLimits limits{.tasks = 0, .memory_bytes = kJobMemoryLimitBytes, .cpus = 0};
  // The wall the program and everything it starts are held in; none: the
  // program has this account's own access.
  std::optional<Confinement> confinement;

  // Sets a variable of the child, replacing an earlier value of that name.
  void set_environment(std::string_view name, std::string_view value);
};

// Why the command cannot be handed to exec as it stands (a NUL inside a text,
// an unusable variable or passed descriptor), or "".
std::string_view command_fault(const PreparedCommand& command);

// What exec takes for a command: argv (the program's path, then the
// arguments) and the environment as "name=value" texts with the last entry of
// each name, in first-seen order; both end with a null pointer. The pointers
// point into the object, which therefore stays where it was made.
class ExecTexts {
 public:
  explicit ExecTexts(const PreparedCommand& command);
  ExecTexts(const ExecTexts&) = delete;
  ExecTexts& operator=(const ExecTexts&) = delete;

  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

}  // namespace elvast
