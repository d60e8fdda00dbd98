/*
 * Finds the OpenSSH programs by trying folders in order and taking the first usable file for each
 * name. The default folder list is built first, with agent folders taken out, and each candidate
 * is checked against them again when it is found.
 */
#include "devices/remote/openssh_client.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/agent_folders.h"
#include "core/paths.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> find_in(const std::vector<fs::path>& folders, std::string_view name) {
  for (const auto& folder : folders) {
    const fs::path candidate = folder / name;
    std::error_code error;
    // The error_code form makes a missing file a plain "no" instead of an exception.
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0 &&
        !lies_in_agent_folder(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<fs::path> openssh_search_folders() {
  std::vector<fs::path> folders{"/usr/bin", "/bin", "/usr/local/bin"};
  if (const char* path = std::getenv("PATH")) {
    auto entries = absolute_path_entries(path);
    // PATH comes after the system folders, so a copy found there wins over one of the same name in
    // PATH.
    folders.insert(folders.end(), entries.begin(), entries.end());
  }
  // ssh runs outside any wall: never one from a folder an agent may write.
  return outside_agent_folders(std::move(folders));
}

OpenSshClient find_openssh_client(const std::vector<fs::path>& folders) {
  auto ssh = find_in(folders, "ssh");
  auto keygen = find_in(folders, "ssh-keygen");
  auto keyscan = find_in(folders, "ssh-keyscan");
  if (!ssh || !keygen || !keyscan) return OpenSshClient::missing();
  // The three programs may come from different folders. The reason stays empty when they are
  // present.
  return OpenSshClient{OpenSshPrograms{std::move(*ssh), std::move(*keygen), std::move(*keyscan)}, {}};
}

}  // namespace elvast::devices
