#pragma once
// The OpenSSH client of this computer, looked for once when the devices
// store opens and kept for the life of the process. The program never
// installs a client of its own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::devices {

inline constexpr std::string_view kOpenSshMissingReason =
    "The OpenSSH client is not installed on this computer. An administrator installs the package "
    "\"openssh-client\"; Elvast does not install it.";
// The OpenSSH client found at the start lies in a folder a job may write now.
inline constexpr std::string_view kOpenSshInAgentFolder =
    "The OpenSSH client Elvast found lies in a folder that agents may now change, so Elvast does not run it. "
    "Install OpenSSH outside the granted folders, then restart Elvast.";

struct OpenSshPrograms {
  std::filesystem::path ssh;
  std::filesystem::path keygen;
  std::filesystem::path keyscan;
};

// Either the three programs, or the sentence that says why there are none.
struct OpenSshClient {
  std::optional<OpenSshPrograms> programs;
  std::string missing_reason;

  bool present() const { return programs.has_value(); }
  static OpenSshClient missing() { return {std::nullopt, std::string(kOpenSshMissingReason)}; }
};

// The fixed system folders first, then the absolute entries of PATH.
std::vector<std::filesystem::path> openssh_search_folders();

// Each of ssh, ssh-keygen and ssh-keyscan must be an executable regular file
// (links followed) in one of the folders; when any one is missing, the whole
// client counts as missing.
OpenSshClient find_openssh_client(const std::vector<std::filesystem::path>& folders = openssh_search_folders());

}  // namespace elvast::devices
