/*
 * Passes the command line, without the program's own name, to run_program along with the function
 * that starts the desktop shell. A --help anywhere among the arguments prints the usage and ends
 * with 0 before that.
 */
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "config/edition_identity.h"
#include "main/desktop_shell_start.h"
#include "main/entry.h"
#include "main/usage.h"
#include "platform/user_folders.h"

int main(int argc, char** argv) {
  // A child's dead pipe must be an error value, never a dead process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  for (auto argument : arguments) {
    if (argument == "--help") {
      const auto folder = elvast::local_data_folder(elvast::edition_identity().identifier);
      // The usage is printed even when no data folder is found.
      const auto text = elvast::usage_text(folder ? std::optional(*folder) : std::nullopt);
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 0;
    }
  }
  return elvast::run_program(arguments, {.start_shell = elvast::start_desktop_shell});
}
