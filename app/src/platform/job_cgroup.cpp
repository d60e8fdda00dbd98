#include "platform/job_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/process_identity.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroupPrefix = "elvast-job-";

// Where the job groups of this process are made, and which limit each can set.
struct Hierarchy {
  fs::path base;
  bool unified = false;  // cgroup v2: one group holds both limits
  bool pids = false;
  bool memory = false;
};

std::string read_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool write_text(const fs::path& path, std::string_view text) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  return file.valid() && file.write_all(text).has_value();
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at == text.size() || text[at] == separator) {
      pieces.emplace_back(text.substr(start, at - start));
      start = at + 1;
    }
  }
  return pieces;
}

bool lists(std::string_view comma_list, std::string_view name) {
  for (const auto& piece : split(comma_list, ',')) {
    if (piece == name) return true;
  }
  return false;
}

struct Mount {
  std::string root;
  fs::path point;
  std::string type;
  std::string options;
};

std::vector<Mount> cgroup_mounts() {
  std::vector<Mount> mounts;
  std::istringstream lines(read_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    auto fields = split(line, ' ');
    std::size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 5 || dash + 3 >= fields.size()) continue;
    const auto& type = fields[dash + 1];
    if (type != "cgroup" && type != "cgroup2") continue;
    mounts.push_back({fields[3], fields[4], type, fields[dash + 3]});
  }
  return mounts;
}

// The folder of this process's group `path` under `mount`, when it lies there.
std::optional<fs::path> folder_of(const Mount& mount, const std::string& path) {
  if (!path.starts_with(mount.root)) return std::nullopt;
  std::string inside = path.substr(mount.root == "/" ? 0 : mount.root.size());
  return mount.point / fs::path(inside).relative_path();
}

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::optional<Hierarchy> unified_hierarchy(const std::vector<Mount>& mounts, const std::string& path) {
  for (const auto& mount : mounts) {
    if (mount.type != "cgroup2") continue;
    auto folder = folder_of(mount, path);
    if (!folder || !writable_folder(*folder)) continue;
    const auto enabled = [&] { return read_text(*folder / "cgroup.subtree_control"); };
    // A group that holds processes cannot hand controllers down (the kernel
    // answers EBUSY); only an already delegated one can.
    for (std::string_view controller : {"pids", "memory"}) {
      if (enabled().find(controller) == std::string::npos) {
        write_text(*folder / "cgroup.subtree_control", fmt::format("+{}", controller));
      }
    }
    const std::string now_enabled = enabled();
    Hierarchy found{*folder, true, now_enabled.find("pids") != std::string::npos,
                    now_enabled.find("memory") != std::string::npos};
    if (found.pids || found.memory) return found;
  }
  return std::nullopt;
}

std::vector<Hierarchy> find_hierarchies() {
  const auto mounts = cgroup_mounts();
  std::istringstream lines(read_text("/proc/self/cgroup"));
  std::vector<Hierarchy> found;
  std::optional<std::string> unified_path;
  for (std::string line; std::getline(lines, line);) {
    auto first = line.find(':');
    auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty()) {
      unified_path = path;
      continue;
    }
    for (std::string_view controller : {"pids", "memory"}) {
      if (!lists(controllers, controller)) continue;
      for (const auto& mount : mounts) {
        if (mount.type != "cgroup" || !lists(mount.options, controller)) continue;
        auto folder = folder_of(mount, path);
        if (folder && writable_folder(*folder)) found.push_back({*folder, false, controller == "pids", controller == "memory"});
      }
    }
  }
  bool pids = false, memory = false;
  for (const auto& hierarchy : found) {
    pids |= hierarchy.pids;
    memory |= hierarchy.memory;
  }
  if ((!pids || !memory) && unified_path) {
    if (auto unified = unified_hierarchy(mounts, *unified_path)) found.push_back(*unified);
  }
  return found;
}

const std::vector<Hierarchy>& hierarchies() {
  static const std::vector<Hierarchy> found = find_hierarchies();
  return found;
}

std::string own_group_name() {
  static const std::string name = fmt::format("{}{}-{}", kGroupPrefix, ::getpid(),
                                              process_start_time(::getpid()).value_or("0"));
  return name;
}

// Kills every process the group lists until it can be removed. The group
// empties as soon as the killed processes are reaped; a bounded number of
// turns keeps a process stuck in the kernel from holding this forever.
void empty_and_remove(const fs::path& folder) {
  for (int turn = 0; turn < 200; ++turn) {
    std::istringstream pids(read_text(folder / "cgroup.procs"));
    for (std::string pid; std::getline(pids, pid);) {
      if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool owner_is_alive(std::string_view name) {
  // elvast-job-<pid>-<start time>-<number>
  auto parts = split(name.substr(kGroupPrefix.size()), '-');
  if (parts.size() != 3) return true;  // not one of ours: leave it
  std::int64_t pid = 0;
  const auto [end, error] = std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), pid);
  if (error != std::errc() || end != parts[0].data() + parts[0].size()) return true;
  return process_start_time(pid) == parts[1];
}

}  // namespace

void end_abandoned_job_groups() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const auto& hierarchy : hierarchies()) {
      std::error_code unreadable;
      for (const auto& entry : fs::directory_iterator(hierarchy.base, unreadable)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(kGroupPrefix) && !owner_is_alive(name)) empty_and_remove(entry.path());
      }
    }
  });
}

JobCgroup JobCgroup::create(const JobLimits& limits) {
  end_abandoned_job_groups();
  static std::atomic<unsigned> next_number{0};
  const std::string name = fmt::format("{}-{}", own_group_name(), next_number++);
  JobCgroup group;
  bool pids_set = limits.tasks == 0, memory_set = limits.memory_bytes == 0;
  for (const auto& hierarchy : hierarchies()) {
    const bool wants_pids = hierarchy.pids && !pids_set;
    const bool wants_memory = hierarchy.memory && !memory_set;
    if (!wants_pids && !wants_memory) continue;
    const fs::path folder = hierarchy.base / name;
    if (::mkdir(folder.c_str(), 0755) != 0) continue;
    bool pids = wants_pids && write_text(folder / "pids.max", std::to_string(limits.tasks));
    bool memory = wants_memory && write_text(folder / (hierarchy.unified ? "memory.max" : "memory.limit_in_bytes"),
                                             std::to_string(limits.memory_bytes));
    UniqueFd procs(::open((folder / "cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
    if ((!pids && !memory) || !procs.valid()) {
      ::rmdir(folder.c_str());
      continue;
    }
    pids_set |= pids;
    memory_set |= memory;
    group.folders_.push_back(folder);
    group.procs_files_.push_back(std::move(procs));
  }
  if (!pids_set) group.not_applied_.push_back(fmt::format("the limit of {} processes", limits.tasks));
  if (!memory_set) group.not_applied_.push_back(fmt::format("the {} GiB memory limit", limits.memory_bytes >> 30));
  return group;
}

void JobCgroup::end() {
  procs_files_.clear();
  for (const auto& folder : folders_) empty_and_remove(folder);
  folders_.clear();
}

}  // namespace elvast
