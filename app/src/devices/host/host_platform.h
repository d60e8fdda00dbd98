#pragma once
// The operating-system side of direct work: the platform's name, where the
// programs of the direct-work catalogue live, and opening a path for the
// person. One object per process, held by the devices store and shared with
// everything that needs it; it holds no state.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "platform/job_limits.h"

namespace elvast::devices {

class HostPlatform {
 public:
  virtual ~HostPlatform() = default;

  virtual std::string platform_name() const = 0;
  // The executable direct work runs for a catalogue key; none for any other
  // key, or when it is not installed.
  virtual std::optional<std::filesystem::path> find_program(std::string_view key) const = 0;
  // A folder opens in the file browser, a file with its associated program.
  // 503 "This computer could not open that ({})." when it cannot.
  virtual std::expected<void, ApiError> open_path(const std::filesystem::path& path) const = 0;
  // What of a direct run's limits holds on this computer now, as a trial
  // placement finds it (each one that does not, with the reason).
  virtual JobLimitsReport direct_run_limits() const = 0;
};

// Where programs are looked for and how a path is opened; the defaults are
// this process's PATH and HOME and the desktop's opener.
struct LinuxHostOptions {
  std::optional<std::string> path_variable;  // none: the PATH of this process
  std::optional<std::filesystem::path> home;  // none: the HOME of this process
  std::vector<std::filesystem::path> fixed_folders{"/usr/local/bin", "/usr/bin", "/bin"};
  std::function<std::expected<void, std::string>(const std::string&)> opener;  // none: xdg-open
};

std::shared_ptr<HostPlatform> make_linux_host_platform(LinuxHostOptions options = {});

// The executable of that name in the folders programs are looked for in
// (PATH, then the person's and the system's program folders); none when it
// is not installed. Every lookup of an installed program goes through here,
// so a program the person's installer put in their home is found wherever
// it is needed.
std::optional<std::filesystem::path> find_installed_program(std::string_view name,
                                                            const LinuxHostOptions& options = {});

}  // namespace elvast::devices
