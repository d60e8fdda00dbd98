#include "platform/confinement.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/bubblewrap_confinement.h"
#include "platform/landlock_ruleset.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

ConfinementSupport probe_support() {
  ConfinementSupport support;
  support.landlock_abi = landlock_abi();
  constexpr std::string_view kHeld =
      "their commands can change files only in the folders granted to the job and cannot see the rest of your home.";
  if (support.landlock_abi >= kLandlockWallAbi) {
    support.kind = ConfinementKind::landlock;
    support.sentence = fmt::format("Agent jobs are held by the kernel (Landlock): {}", kHeld);
  } else if (bubblewrap_confines()) {
    support.kind = ConfinementKind::bubblewrap;
    support.sentence = fmt::format("Agent jobs are held by the kernel (bubblewrap namespaces, as this kernel's "
                                   "Landlock is {}): {}",
                                   support.landlock_abi == 0 ? "missing" : "too old", kHeld);
  } else {
    support.sentence =
        "Nothing on this computer can hold agent jobs to their granted folders (neither Landlock nor bubblewrap "
        "works here), so every change an agent wants to make is asked of you first.";
  }
  return support;
}

}  // namespace

std::vector<fs::path> system_read_folders() {
  std::vector<fs::path> folders = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32",
                                   "/etc", "/opt", "/nix",  "/proc", "/sys"};
  // Name resolution reads /etc/resolv.conf, which resolver services keep
  // under /run as a link; the folder it leads to, and no other part of /run.
  std::error_code error;
  fs::path resolver = fs::canonical("/etc/resolv.conf", error).parent_path();
  if (!error && resolver.string().starts_with("/run/")) folders.push_back(resolver);
  return folders;
}

std::vector<fs::path> confined_devices() {
  return {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"};
}

const ConfinementSupport& confinement_support() {
  static const ConfinementSupport support = probe_support();
  return support;
}

}  // namespace elvast
