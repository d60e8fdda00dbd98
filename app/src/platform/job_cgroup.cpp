#include "platform/job_cgroup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/process_identity.h"
#include "platform/unique_fd.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroupPrefix = "elvast-job-";
// The period of a CPU bound: the quota is this many microseconds per
// processor, as systemd writes it.
constexpr std::uint64_t kCpuPeriodUsec = 100'000;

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

std::optional<std::uint64_t> parse_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct Mount {
  std::string root;
  fs::path point;
  bool unified = false;
  std::string options;  // a v1 mount's controllers, among its options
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
    mounts.push_back({fields[3], fields[4], type == "cgroup2", fields[dash + 3]});
  }
  return mounts;
}

// One line of /proc/<pid>/cgroup: the hierarchy's controllers ("" for
// cgroup v2) and the group's path in it.
struct Membership {
  std::string controllers;
  std::string path;
};

std::vector<Membership> memberships_of(const std::string& pid) {
  std::vector<Membership> found;
  std::istringstream lines(read_text(fmt::format("/proc/{}/cgroup", pid)));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    found.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return found;
}

// The folder of group `path` under `mount`, when it lies there.
std::optional<fs::path> folder_of(const Mount& mount, const std::string& path) {
  if (!path.starts_with(mount.root)) return std::nullopt;
  std::string inside = path.substr(mount.root == "/" ? 0 : mount.root.size());
  return mount.point / fs::path(inside).relative_path();
}

// The mount that carries a membership's hierarchy.
const Mount* mount_of(const std::vector<Mount>& mounts, const Membership& membership) {
  const bool unified = membership.controllers.empty();
  for (const auto& mount : mounts) {
    if (mount.unified != unified) continue;
    if (unified) return &mount;
    const auto first = split(membership.controllers, ',').front();
    if (lists(mount.options, first)) return &mount;
  }
  return nullptr;
}

// What the limit files in one group folder say (each hierarchy has only its
// own files, so reading all of them in every folder reads each once).
void read_limits(const fs::path& folder, GroupLimits& held) {
  if (auto tasks = parse_number(read_text(folder / "pids.max"))) held.tasks = tasks;
  for (const char* file : {"memory.max", "memory.limit_in_bytes"}) {
    if (auto memory = parse_number(read_text(folder / file))) held.memory_bytes = memory;
  }
  // cgroup v2: "<quota> <period>" or "max <period>".
  const auto cpu_max = split(read_text(folder / "cpu.max"), ' ');
  if (cpu_max.size() == 2) {
    auto quota = parse_number(cpu_max[0]);
    auto period = parse_number(cpu_max[1]);
    if (quota && period && *period > 0) held.cpu_usec_per_second = *quota * 1'000'000 / *period;
  }
  // cgroup v1: a quota of -1 is no bound, which does not parse.
  auto quota = parse_number(read_text(folder / "cpu.cfs_quota_us"));
  auto period = parse_number(read_text(folder / "cpu.cfs_period_us"));
  if (quota && period && *period > 0) held.cpu_usec_per_second = *quota * 1'000'000 / *period;
}

// Where Elvast's own job groups are made, and what each can hold.
struct Hierarchy {
  fs::path base;
  bool unified = false;
  bool pids = false;
  bool memory = false;
  bool cpu = false;
  bool freezer = false;  // v1 only
};

bool writable_folder(const fs::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// The controllers a v2 group hands to its children.
std::vector<std::string> subtree_controllers(const fs::path& folder) {
  return split(split(read_text(folder / "cgroup.subtree_control"), '\n').front(), ' ');
}

Hierarchy unified_hierarchy(const fs::path& folder) {
  // A group that holds processes cannot hand controllers down (the kernel
  // answers EBUSY); only an already delegated one, or the root, can.
  for (std::string_view controller : {"pids", "memory", "cpu"}) {
    const auto enabled = subtree_controllers(folder);
    if (std::find(enabled.begin(), enabled.end(), controller) == enabled.end()) {
      write_text(folder / "cgroup.subtree_control", fmt::format("+{}", controller));
    }
  }
  Hierarchy found{folder, true};
  for (const auto& controller : subtree_controllers(folder)) {
    found.pids |= controller == "pids";
    found.memory |= controller == "memory";
    found.cpu |= controller == "cpu";
  }
  return found;
}

std::vector<Hierarchy> find_hierarchies() {
  const auto mounts = cgroup_mounts();
  std::vector<Hierarchy> found;
  for (const auto& membership : memberships_of("self")) {
    const Mount* mount = mount_of(mounts, membership);
    if (mount == nullptr) continue;
    auto folder = folder_of(*mount, membership.path);
    if (!folder || !writable_folder(*folder)) continue;
    // The v2 group comes first: it is the one that can end every process at
    // once, which a v1 freezer only stands in for.
    if (mount->unified) {
      found.insert(found.begin(), unified_hierarchy(*folder));
      continue;
    }
    Hierarchy v1{*folder, false, lists(membership.controllers, "pids"), lists(membership.controllers, "memory"),
                 lists(membership.controllers, "cpu"), lists(membership.controllers, "freezer")};
    if (v1.pids || v1.memory || v1.cpu || v1.freezer) found.push_back(v1);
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

void kill_listed(const fs::path& folder) {
  std::istringstream pids(read_text(folder / "cgroup.procs"));
  for (std::string pid; std::getline(pids, pid);) {
    if (auto number = parse_number(pid); number && *number > 0) ::kill(static_cast<pid_t>(*number), SIGKILL);
  }
}

// Kills every process the group lists until it can be removed. The group
// empties as soon as the killed processes are reaped; a bounded number of
// turns keeps a process stuck in the kernel from holding this forever.
void empty_and_remove(const fs::path& folder) {
  for (int turn = 0; turn < 200; ++turn) {
    kill_listed(folder);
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

bool holds_tasks(const GroupLimits& held, const JobLimits& limits) {
  return limits.tasks > 0 && held.tasks == static_cast<std::uint64_t>(limits.tasks);
}
bool holds_memory(const GroupLimits& held, const JobLimits& limits) {
  return limits.memory_bytes > 0 && held.memory_bytes == limits.memory_bytes;
}
bool holds_cpus(const GroupLimits& held, const JobLimits& limits) {
  return limits.cpus > 0 && held.cpu_usec_per_second == std::uint64_t{limits.cpus} * 1'000'000;
}

GroupLimits limits_of_groups_named(pid_t pid, std::string_view name) {
  GroupLimits held;
  const auto mounts = cgroup_mounts();
  for (const auto& membership : memberships_of(std::to_string(pid))) {
    if (fs::path(membership.path).filename() != name) continue;
    const Mount* mount = mount_of(mounts, membership);
    if (mount == nullptr) continue;
    if (auto folder = folder_of(*mount, membership.path)) read_limits(*folder, held);
  }
  return held;
}

std::optional<fs::path> unified_group_named(pid_t pid, std::string_view name) {
  const auto mounts = cgroup_mounts();
  for (const auto& membership : memberships_of(std::to_string(pid))) {
    if (!membership.controllers.empty() || fs::path(membership.path).filename() != name) continue;
    const Mount* mount = mount_of(mounts, membership);
    if (mount != nullptr) return folder_of(*mount, membership.path);
  }
  return std::nullopt;
}

bool kill_unified_group(const fs::path& folder) { return write_text(folder / "cgroup.kill", "1"); }

bool JobCgroup::available() { return !hierarchies().empty(); }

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

JobCgroup JobCgroup::create(pid_t pid, const JobLimits& wanted, bool unified, std::string_view group_name) {
  end_abandoned_job_groups();
  static std::atomic<unsigned> next_number{0};
  const std::string name =
      group_name.empty() ? fmt::format("{}-{}", own_group_name(), next_number++) : std::string(group_name);
  const std::string procs_line = std::to_string(pid);
  JobCgroup group;
  bool tasks_set = wanted.tasks == 0, memory_set = wanted.memory_bytes == 0, cpu_set = wanted.cpus == 0;
  // A group that only knows its members still ends them at once; one is made
  // even when no limit needs it: a v2 group, or else a v1 freezer.
  bool membership_set = false;
  for (const auto& hierarchy : hierarchies()) {
    if (hierarchy.unified && !unified) continue;
    const bool wants_tasks = hierarchy.pids && !tasks_set;
    const bool wants_memory = hierarchy.memory && !memory_set;
    const bool wants_cpu = hierarchy.cpu && !cpu_set;
    const bool wants_membership = !membership_set && (hierarchy.unified || hierarchy.freezer);
    if (!wants_tasks && !wants_memory && !wants_cpu && !wants_membership) continue;
    const fs::path folder = hierarchy.base / name;
    if (::mkdir(folder.c_str(), 0755) != 0) continue;
    bool tasks = wants_tasks && write_text(folder / "pids.max", std::to_string(wanted.tasks));
    bool memory = false;
    if (wants_memory && hierarchy.unified) {
      memory = write_text(folder / "memory.max", std::to_string(wanted.memory_bytes));
      // The bound is on all the memory of the job, as a commit limit is: none
      // of it goes to swap beyond it.
      write_text(folder / "memory.swap.max", "0");
    } else if (wants_memory) {
      memory = write_text(folder / "memory.limit_in_bytes", std::to_string(wanted.memory_bytes));
      write_text(folder / "memory.memsw.limit_in_bytes", std::to_string(wanted.memory_bytes));
    }
    bool cpu = false;
    const std::uint64_t quota = std::uint64_t{wanted.cpus} * kCpuPeriodUsec;
    if (wants_cpu && hierarchy.unified) {
      cpu = write_text(folder / "cpu.max", fmt::format("{} {}", quota, kCpuPeriodUsec));
    } else if (wants_cpu) {
      cpu = write_text(folder / "cpu.cfs_period_us", std::to_string(kCpuPeriodUsec)) &&
            write_text(folder / "cpu.cfs_quota_us", std::to_string(quota));
    }
    if ((!tasks && !memory && !cpu && !wants_membership) || !write_text(folder / "cgroup.procs", procs_line)) {
      ::rmdir(folder.c_str());
      continue;
    }
    tasks_set |= tasks;
    memory_set |= memory;
    cpu_set |= cpu;
    membership_set |= hierarchy.unified || hierarchy.freezer;
    group.folders_.push_back({folder, hierarchy.unified, hierarchy.freezer});
    read_limits(folder, group.held_);
  }
  return group;
}

void JobCgroup::kill() {
  for (const auto& folder : folders_) {
    if (folder.unified && kill_unified_group(folder.path)) return;
  }
  const Folder* freezer = nullptr;
  for (const auto& folder : folders_) {
    if (folder.freezer) freezer = &folder;
  }
  const bool frozen = freezer != nullptr && write_text(freezer->path / "freezer.state", "FROZEN");
  for (const auto& folder : folders_) kill_listed(folder.path);
  // A frozen process ends only once it is thawed; the kill is already queued.
  if (frozen) write_text(freezer->path / "freezer.state", "THAWED");
}

void JobCgroup::end() {
  if (folders_.empty()) return;
  kill();
  for (const auto& folder : folders_) empty_and_remove(folder.path);
  folders_.clear();
}

}  // namespace elvast
