#pragma once
// Running one OpenSSH program to its end under a time limit and output caps.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "platform/prepared_command.h"
#include "threads/clock.h"

namespace elvast::devices {

// Enough for the largest folder archive a remote run brings back (256 MiB
// plus 40,000 blocks of 512 bytes).
inline constexpr std::uint64_t kSshOutputLimit = (256ull << 20) + 40'000ull * 512;
inline constexpr std::uint64_t kSshErrorLimit = 64 << 10;
inline constexpr std::chrono::milliseconds kSshPollInterval{50};

struct SshOutput {
  std::string standard_output;  // bytes as written
  std::string standard_error;   // UTF-8, invalid sequences replaced
  int exit_code = 0;
};

// Starts the program (its standard input becomes a pipe fed by a writer
// thread when there is input), collects both outputs and polls the program
// every 50 ms. A non-zero exit code is no error here. Failures:
// 503 "OpenSSH could not be started ({})."; 504 "The remote computer did not
// answer in time." (the program is killed); 413 "The remote response exceeds
// the transfer limit." (an output passed its cap; the program is killed).
std::expected<SshOutput, ApiError> run_ssh_process(PreparedCommand command, std::string_view input,
                                                   std::chrono::milliseconds time_limit, Clock& clock = system_clock());

}  // namespace elvast::devices
