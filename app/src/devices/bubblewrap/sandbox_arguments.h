#pragma once
// What bwrap is told to make of a sandbox: the namespaces, the read-only view
// of this computer's system folders, the sandbox's own accounts, its home and
// temporary folder, and the guest agent it runs.
//
// The sandbox's own files (its accounts and the agent) reach bwrap as open
// descriptors and are copied in read-only, never bound by their paths: a
// sandbox of a program run as root has an unprivileged user of its own
// (sandbox_identity.h), which may not even look into the program's data
// folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace elvast::devices {

inline constexpr std::string_view kGuestHome = "/home/sandbox";
inline constexpr std::string_view kGuestAgent = "/opt/elvast/elvast-guest";
// The descriptor the guest agent finds its listening channel socket at.
inline constexpr int kGuestChannelDescriptor = 3;
// The descriptor of the user namespace bwrap joins, when it is given one.
inline constexpr int kUserNamespaceDescriptor = 4;

struct SandboxLayout {
  std::uint64_t home_bytes = 0;
  std::uint64_t tmp_bytes = 0;
  // bwrap joins the user namespace at kUserNamespaceDescriptor rather than
  // making one (sandbox_identity.h).
  bool joins_user_namespace = false;
};

std::vector<std::string> bubblewrap_arguments(const SandboxLayout& layout);

// The sandbox's own files opened for bwrap, at the descriptors its arguments
// name: the accounts in `layer`/etc and the image's agent. Fails with the
// system's words.
std::expected<std::vector<std::pair<int, UniqueFd>>, std::string> open_sandbox_files(
    const std::filesystem::path& layer, const std::filesystem::path& agent);

}  // namespace elvast::devices
