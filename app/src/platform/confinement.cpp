#include "platform/confinement.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "platform/bubblewrap_confinement.h"
#include "platform/landlock_ruleset.h"
#include "platform/read_only_mounts.h"

namespace elvast {

namespace fs = std::filesystem;

namespace {

// The path without a trailing separator, whose empty last piece would keep
// it from lying within anything.
fs::path plain(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  return normal.has_filename() || normal == normal.root_path() ? normal : normal.parent_path();
}

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [ends, inside] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return ends == folder.end();
}

// Whether the path, below `folder`, passes through a symbolic link: each
// step from the folder on is looked at without following it. A step that
// does not exist ends the walk (a rule on a missing place is passed over).
bool leads_through_link_below(const fs::path& path, const fs::path& folder) {
  fs::path step = folder;
  for (auto piece = std::next(path.begin(), std::distance(folder.begin(), folder.end())); piece != path.end(); ++piece) {
    step /= *piece;
    struct stat info {};
    if (::lstat(step.c_str(), &info) != 0) return false;
    if (S_ISLNK(info.st_mode)) return true;
  }
  return false;
}

// Whether a confined process could have made the place lead elsewhere: it
// lies below one of the writable places (as named, or where that one really
// is) and its path there passes through a link.
bool is_redirected(const fs::path& place, const std::vector<fs::path>& writable) {
  const fs::path named = plain(place);
  for (const fs::path& folder : writable) {
    std::error_code error;
    for (const fs::path& form : {plain(folder), fs::canonical(folder, error)}) {
      if (form.empty() || form == named || !is_within(named, form)) continue;
      if (leads_through_link_below(named, form)) return true;
    }
  }
  return false;
}

}  // namespace

Confinement without_redirected_places(Confinement confinement) {
  const std::vector<fs::path> writable = confinement.writable;
  auto redirected = [&](const fs::path& place) { return is_redirected(place, writable); };
  std::erase_if(confinement.writable, redirected);
  std::erase_if(confinement.readable, redirected);
  return confinement;
}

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

ConfinementSupport choose_confinement(const ConfinementFacts& facts) {
  ConfinementSupport support;
  support.landlock_abi = facts.landlock_abi;
  const bool landlock = facts.landlock_abi >= kLandlockWallAbi;
  support.read_only_mounts = landlock && facts.read_only_mounts;
  constexpr std::string_view kHeld =
      "their commands can change files only in the folders granted to the job and cannot see the rest of your home.";
  if (landlock && support.read_only_mounts && facts.landlock_abi >= kLandlockSignalsAbi) {
    support.kind = ConfinementKind::landlock;
    support.sentence = fmt::format("Agent jobs are held by the kernel (Landlock): {}", kHeld);
  } else if (facts.bubblewrap) {
    support.kind = ConfinementKind::bubblewrap;
    const std::string_view landlock_state = facts.landlock_abi == 0                      ? "is missing"
                                            : facts.landlock_abi < kLandlockSignalsAbi ? "is too old"
                                                                                       : "cannot hold all of it here";
    support.sentence = fmt::format("Agent jobs are held by the kernel (bubblewrap namespaces, as this kernel's "
                                   "Landlock {}): {}",
                                   landlock_state, kHeld);
  } else if (landlock) {
    // What Landlock alone leaves open here, said rather than glossed over.
    support.kind = ConfinementKind::landlock;
    std::string open;
    if (!support.read_only_mounts) open = "change the permissions and dates of your other files";
    if (facts.landlock_abi < kLandlockSignalsAbi) {
      open += fmt::format("{}send signals to your other programs", open.empty() ? "" : " and ");
    }
    support.sentence = fmt::format(
        "Agent jobs are held by the kernel (Landlock): their commands can write only in the folders granted to the "
        "job and cannot see the rest of your home, but here they can still {}.",
        open);
  } else {
    support.sentence =
        "Nothing on this computer can hold agent jobs to their granted folders (neither Landlock nor bubblewrap "
        "works here), so every change an agent wants to make is asked of you first.";
  }
  return support;
}

const ConfinementSupport& confinement_support() {
  static const ConfinementSupport support = [] {
    ConfinementFacts facts;
    facts.landlock_abi = landlock_abi();
    facts.read_only_mounts = facts.landlock_abi >= kLandlockWallAbi && read_only_mounts_work();
    // bubblewrap's trial is a program run: made only where Landlock does not
    // hold the whole wall.
    const bool landlock_holds = facts.read_only_mounts && facts.landlock_abi >= kLandlockSignalsAbi;
    facts.bubblewrap = !landlock_holds && bubblewrap_confines();
    return choose_confinement(facts);
  }();
  return support;
}

}  // namespace elvast
