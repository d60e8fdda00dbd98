#pragma once
// What bwrap is told to make of a sandbox: the namespaces, the read-only view
// of this computer's system folders, the sandbox's own accounts, its home and
// temporary folder, and the guest agent it runs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::devices {

inline constexpr std::string_view kGuestHome = "/home/sandbox";
inline constexpr std::string_view kGuestAgent = "/opt/elvast/elvast-guest";
// The descriptor the guest agent finds its listening channel socket at.
inline constexpr int kGuestChannelDescriptor = 3;

struct SandboxLayout {
  std::filesystem::path layer;  // the sandbox's private layer (its saved home and accounts)
  std::filesystem::path agent;  // the image's guest agent
  std::uint64_t home_bytes = 0;
  std::uint64_t tmp_bytes = 0;
};

std::vector<std::string> bubblewrap_arguments(const SandboxLayout& layout);

}  // namespace elvast::devices
