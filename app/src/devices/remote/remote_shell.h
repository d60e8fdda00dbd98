#pragma once
// A connected computer handed to a run: one command at a time over ssh. It
// owns copies of everything it needs and is used by one run at a time.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "devices/remote/ssh_process.h"

namespace elvast::devices {

class RemoteShell {
 public:
  virtual ~RemoteShell() = default;
  // One command over ssh with optional input and a time limit.
  virtual std::expected<SshOutput, ApiError> run_command(std::string_view command, std::string_view input,
                                                         std::chrono::milliseconds time_limit) = 0;
  // user@host, with ":port" when the port is not 22.
  virtual std::string target_label() const = 0;
};

}  // namespace elvast::devices
