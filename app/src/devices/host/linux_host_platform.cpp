#include "devices/host/host_platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/agent_folders.h"
#include "core/paths.h"
#include "devices/host/direct_programs.h"
#include "devices/host/direct_run.h"
#include "platform/desktop_open.h"
#include "platform/job_placement.h"
#include "platform/unique_fd.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;


std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool is_executable_file(const fs::path& candidate) {
  std::error_code error;
  return fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0;
}

// PATH's absolute entries in order, then the person's own program folders
// (where installers that need no administrator put their programs), then the
// system's. A folder may appear twice; the first hit wins anyway. A folder an
// agent may write is passed over: what is found here runs outside any wall.
std::vector<fs::path> search_folders(const LinuxHostOptions& options) {
  std::vector<fs::path> folders;
  const auto path = options.path_variable ? options.path_variable : environment_text("PATH");
  if (path) folders = absolute_path_entries(*path);
  std::optional<fs::path> home = options.home;
  if (!home) home = environment_text("HOME");
  if (home && home->is_absolute()) {
    folders.push_back(*home / ".local/bin");
    folders.push_back(*home / ".cargo/bin");
  }
  folders.insert(folders.end(), options.fixed_folders.begin(), options.fixed_folders.end());
  return outside_agent_folders(std::move(folders));
}

class LinuxHostPlatform final : public HostPlatform {
 public:
  explicit LinuxHostPlatform(LinuxHostOptions options) : options_(std::move(options)) {}

  std::string platform_name() const override { return "linux"; }

  // The command interpreter of this system is the POSIX shell, so `cmd`
  // runs `sh -c` (the catalogue names each key's executables here).
  std::optional<fs::path> find_program(std::string_view key) const override {
    for (const auto& program : kDirectPrograms) {
      if (program.key != key) continue;
      for (std::string_view name : program.names) {
        if (name.empty()) continue;
        if (auto found = find_installed_program(name, options_)) return found;
      }
    }
    return std::nullopt;
  }

  // Kept for a while: what holds changes only with the computer's setup, and
  // every trial is a scope the person's service manager makes and logs.
  JobLimitsReport direct_run_limits() const override {
    std::lock_guard lock(limits_mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!limits_ || now - limits_->first >= kLimitsKept) {
      limits_.emplace(now, probe_job_limits(kDirectRunLimits, kDirectRunLimitsLabel));
    }
    return limits_->second;
  }

  std::expected<void, ApiError> open_path(const fs::path& path) const override {
    struct stat attributes{};
    if (::stat(path.c_str(), &attributes) != 0) return std::unexpected(could_not_open(system_error_text(errno)));
    auto opened = options_.opener ? options_.opener(path.string()) : open_with_desktop(path.string());
    if (!opened) return std::unexpected(could_not_open(opened.error()));
    return {};
  }

 private:
  static ApiError could_not_open(std::string_view reason) {
    return api_error(503, fmt::format("This computer could not open that ({}).", reason));
  }

  static constexpr std::chrono::seconds kLimitsKept{120};

  LinuxHostOptions options_;
  mutable std::mutex limits_mutex_;
  mutable std::optional<std::pair<std::chrono::steady_clock::time_point, JobLimitsReport>> limits_;
};

}  // namespace

std::optional<fs::path> find_installed_program(std::string_view name, const LinuxHostOptions& options) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  for (const auto& folder : search_folders(options)) {
    fs::path candidate = folder / name;
    if (is_executable_file(candidate) && !lies_in_agent_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

std::shared_ptr<HostPlatform> make_linux_host_platform(LinuxHostOptions options) {
  return std::make_shared<LinuxHostPlatform>(std::move(options));
}

}  // namespace elvast::devices
