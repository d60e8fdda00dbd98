#pragma once
// One command on a remote computer over ssh, with every option on the
// command line: batch mode, only the computer's own key, only its one pinned
// host key, no agent, no forwarding and no other configuration.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "devices/remote/openssh_client.h"
#include "devices/remote/remote_endpoint.h"
#include "devices/remote/ssh_process.h"
#include "threads/clock.h"

namespace elvast::devices {

// The arguments after the ssh program, the remote command last.
std::vector<std::string> ssh_arguments(const RemoteEndpoint& endpoint, const std::filesystem::path& computer_folder,
                                       std::string_view remote_command);

// What ssh's exit status 255 means, read from its standard error.
ApiError classify_ssh_failure(std::string_view standard_error);

// The output whenever ssh itself did not fail, whatever the remote command's
// own exit code; an exit code of 255 is ssh's failure, classified.
std::expected<SshOutput, ApiError> run_ssh_command(const OpenSshPrograms& client, const RemoteEndpoint& endpoint,
                                                   const std::filesystem::path& computer_folder,
                                                   std::string_view remote_command, std::string_view input,
                                                   std::chrono::milliseconds time_limit, Clock& clock = system_clock());

}  // namespace elvast::devices
