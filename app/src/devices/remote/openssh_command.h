#pragma once
// Every OpenSSH process the program starts: a cleared environment whose home
// is the computer's own OpenSSH folder, so that nothing of the person's own
// OpenSSH set-up (configuration, keys, agent, known hosts) takes part.
#include <filesystem>

#include "platform/prepared_command.h"

namespace elvast::devices {

// The command for the program with no arguments yet: standard input from the
// null device, standard output and standard error to pipes, the working
// folder inherited. The environment holds only a few locale and identity
// variables of this process, PATH set to the system folders, and HOME set to
// the computer's folder.
PreparedCommand openssh_command(const std::filesystem::path& program, const std::filesystem::path& computer_folder);

}  // namespace elvast::devices
