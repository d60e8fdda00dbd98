#pragma once
// What the platform tests read of a process from /proc.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace elvast {

// The whole text of a file; empty when it cannot be read (a process that
// ended has no /proc files left).
inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// True once the process is gone or a zombie; the kernel may take a moment.
inline bool process_ends(int pid) {
  for (int attempt = 0; attempt < 300; ++attempt) {
    const auto text = read_text_file(fmt::format("/proc/{}/stat", pid));
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos || text[name_end + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Field `index` (1-based, as in proc(5)) of a /proc/<pid>/stat text; -1 when
// the text is empty because the process ended before it was read.
inline long stat_text_field(const std::string& text, int index) {
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(text.substr(name_end + 2));
  std::string field;
  for (int i = 3; i <= index; ++i) fields >> field;
  return std::stol(field);
}

inline long stat_field(int pid, int index) {
  return stat_text_field(read_text_file(fmt::format("/proc/{}/stat", pid)), index);
}

// Live (not zombie) processes whose process group is `group`. Each process's
// stat is read once: any process on the machine may end between two reads.
inline std::vector<int> live_members(int group) {
  std::vector<int> members;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    const auto text = read_text_file(entry.path() / "stat");
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) continue;
    const char state = text[name_end + 2];
    if (state == 'Z' || state == 'X') continue;
    if (stat_text_field(text, 5) == group) members.push_back(pid);
  }
  return members;
}

// SIGKILL is delivered asynchronously: give the kernel a moment to end them.
inline bool group_ends(int group) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (live_members(group).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until `count` processes run in the group (the shell starts its two).
inline void wait_for_members(int group, std::size_t count) {
  for (int attempt = 0; attempt < 500 && live_members(group).size() < count; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(live_members(group).size(), count);
}

// A file of the group of process `pid` in the hierarchy of `controller`
// (cgroup v1), or of its cgroup v2 group; empty when it has none.
inline std::filesystem::path group_file(int pid, std::string_view controller, std::string_view file) {
  std::map<std::string, std::filesystem::path> v1;
  std::filesystem::path v2;
  std::istringstream mounts(read_text_file("/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (dash == words.end() || dash + 3 >= words.end() || words[3] != "/") continue;
    if (dash[1] == "cgroup2") v2 = words[4];
    if (dash[1] == "cgroup") v1[dash[3]] = words[4];
  }
  std::istringstream lines(read_text_file(fmt::format("/proc/{}/cgroup", pid)));
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = line.find(':', first + 1);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::filesystem::path path = std::filesystem::path(line.substr(second + 1)).relative_path();
    if (!controllers.empty() && ("," + controllers + ",").find(fmt::format(",{},", controller)) != std::string::npos) {
      for (const auto& [options, point] : v1) {
        if (("," + options + ",").find(fmt::format(",{},", controller)) != std::string::npos) return point / path / file;
      }
    }
    if (controllers.empty() && std::filesystem::exists(v2 / path / file)) return v2 / path / file;
  }
  return {};
}

// The number after "<key> " in a text of such lines (0 when there is none).
inline std::uint64_t number_after(const std::string& text, std::string_view key) {
  const auto at = text.find(std::string(key) + " ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size() + 1));
}

}  // namespace elvast
