/*
 * Builds the common base of an OpenSSH command, with its environment, home folder and streams, to
 * which the caller adds the arguments.
 */
#include "devices/remote/openssh_command.h"

#include <array>
#include <cstdlib>
#include <string_view>

namespace elvast::devices {
namespace {

// Copied from this process when set, in this order.
constexpr std::array<std::string_view, 7> kInheritedVariables{"USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ",
                                                              "TMPDIR"};

}  // namespace

PreparedCommand openssh_command(const std::filesystem::path& program, const std::filesystem::path& computer_folder) {
  PreparedCommand command;
  command.program = program;
  for (std::string_view name : kInheritedVariables) {
    // A variable that is not set here is left out rather than passed on empty.
    if (const char* value = std::getenv(std::string(name).c_str())) command.set_environment(name, value);
  }
  // Fixed instead of inherited, so this process's PATH has no say in what the started program
  // finds by name.
  command.set_environment("PATH", "/usr/bin:/bin");
  command.set_environment("HOME", computer_folder.string());
  command.standard_input = StreamMode::null;
  command.standard_output = StreamMode::pipe;
  command.standard_error = StreamMode::pipe;
  return command;
}

}  // namespace elvast::devices
