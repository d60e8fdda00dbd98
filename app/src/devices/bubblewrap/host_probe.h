#pragma once
// Whether this computer can host bubblewrap sandboxes: the facts read from it
// (bwrap and its version, the user-namespace switches, AppArmor's restriction,
// free space, memory, processors, the kernel) and the ordered reasons and
// setup steps derived from them. The probe changes nothing on the computer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "devices/runtime/sandbox_runtime.h"
#include "platform/bubblewrap_confinement.h"

namespace elvast::devices {

inline constexpr std::string_view kBubblewrapImageVersion = "bubblewrap-0.1.0";

struct LinuxHostFacts {
  std::optional<std::filesystem::path> bubblewrap;  // the bwrap program, when found
  std::string bubblewrap_version;                    // "0.8.0"; empty when it could not be read
  bool root = false;  // the switches below do not bind the root account
  // kernel.unprivileged_userns_clone (Debian's switch), user.max_user_namespaces
  // and kernel.apparmor_restrict_unprivileged_userns; none where the kernel
  // has no such switch.
  std::optional<std::int64_t> unprivileged_userns_clone;
  std::optional<std::int64_t> max_user_namespaces;
  std::optional<std::int64_t> apparmor_restriction;
  // Why a sandbox's user cannot be an unprivileged id (as root), in one
  // sentence: sandboxes are then refused rather than run as root.
  std::optional<std::string> identity_failure;
  // Why a trial sandbox could not start, when bwrap was found and tried.
  std::optional<std::string> trial_failure;
  std::string edition;  // the system's PRETTY_NAME
  std::string kernel;   // the kernel release
  std::uint64_t memory_bytes = 0;
  std::uint64_t processors = 0;
  std::optional<std::uint64_t> free_bytes;  // on the file system of the data folder
};

// The availability record of the bubblewrap runtime for these facts.
RuntimeAvailability bubblewrap_availability(const LinuxHostFacts& facts, bool image_ready);

// Reads the facts of this computer; `data_folder` is where sandboxes live.
// Starts bwrap twice (its version and a trial sandbox), each bounded in time.
LinuxHostFacts read_linux_host_facts(const std::filesystem::path& data_folder);

}  // namespace elvast::devices
