#include "platform/bubblewrap_confinement.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/agent_folders.h"
#include "platform/quick_program.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

struct BoundPlace {
  fs::path source;
  fs::path target;
  bool writable;
};

// Each place where it really is and, when it was named through a link, also
// where the name points (a program run by that name must be found there).
// By depth, so that a place inside another is mounted over it.
std::vector<BoundPlace> bound_places(const Confinement& confinement) {
  std::vector<BoundPlace> places;
  auto add = [&](const fs::path& place, bool writable) {
    std::error_code error;
    fs::path resolved = fs::canonical(place, error);
    if (error) return;
    places.push_back(BoundPlace{resolved, resolved, writable});
    fs::path named = place.lexically_normal();
    if (named.is_absolute() && named != resolved) places.push_back(BoundPlace{resolved, named, writable});
  };
  for (const auto& place : confinement.readable) add(place, false);
  for (const auto& place : confinement.writable) add(place, true);
  std::stable_sort(places.begin(), places.end(), [](const BoundPlace& a, const BoundPlace& b) {
    return std::distance(a.target.begin(), a.target.end()) < std::distance(b.target.begin(), b.target.end());
  });
  return places;
}

}  // namespace

std::optional<fs::path> find_bubblewrap() {
  for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path candidate = fs::path(folder) / "bwrap";
    // The wall's own program runs outside it: never one an agent may replace.
    if (::access(candidate.c_str(), X_OK) == 0 && !lies_in_agent_folder(candidate)) return candidate;
  }
  return std::nullopt;
}

bool bubblewrap_confines() {
  auto bubblewrap = find_bubblewrap();
  if (!bubblewrap) return false;
  PreparedCommand trial;
  trial.program = "/bin/true";
  auto confined = confine_in_bubblewrap(std::move(trial), Confinement{}, *bubblewrap, UniqueFd());
  if (!confined) return false;
  auto ran = run_quick_program(*confined);
  return ran && ran->exit_code == 0;
}

std::expected<PreparedCommand, std::string> confine_in_bubblewrap(PreparedCommand command,
                                                                  const Confinement& confinement,
                                                                  const fs::path& bubblewrap, UniqueFd filter) {
  // A user namespace of its own, mapping only the account's id, in which no
  // further one can be made: one made inside would hold every capability
  // over mounts of its own, and the kernel's namespace code is where
  // unprivileged processes have most often found their way to root.
  std::vector<std::string> arguments = {"--die-with-parent", "--new-session", "--unshare-user", "--disable-userns",
                                        "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
                                        "--cap-drop", "ALL", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"};
  std::error_code error;
  for (const fs::path& folder : system_read_folders()) {
    if (folder == "/proc") continue;
    auto status = fs::symlink_status(folder, error);
    if (error || !fs::exists(status)) continue;
    if (fs::is_symlink(status)) {
      fs::path target = fs::read_symlink(folder, error);
      if (error) continue;
      arguments.insert(arguments.end(), {"--symlink", target.string(), folder.string()});
      continue;
    }
    arguments.insert(arguments.end(), {"--ro-bind", folder.string(), folder.string()});
  }
  for (const BoundPlace& place : bound_places(confinement)) {
    arguments.insert(arguments.end(), {place.writable ? "--bind" : "--ro-bind", place.source.string(), place.target.string()});
  }
  // The root itself is bwrap's own empty folder; nothing written there
  // would last, but nothing should be written there at all.
  arguments.insert(arguments.end(), {"--remount-ro", "/"});
  if (filter.valid()) {
    int target = 3;
    for (const auto& [number, descriptor] : command.passed_descriptors) target = std::max(target, number + 1);
    arguments.insert(arguments.end(), {"--seccomp", std::to_string(target)});
    command.passed_descriptors.emplace_back(target, std::move(filter));
  }
  if (!command.working_folder.empty()) {
    fs::path folder = fs::canonical(command.working_folder, error);
    if (error) return std::unexpected(fmt::format("{} could not be resolved ({})", command.working_folder.string(), error.message()));
    arguments.insert(arguments.end(), {"--chdir", folder.string()});
  }
  arguments.push_back("--");
  arguments.push_back(command.program.string());
  arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
  command.program = bubblewrap;
  command.arguments = std::move(arguments);
  return command;
}

}  // namespace elvast
