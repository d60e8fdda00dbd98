#pragma once
// What the platform tests read of a process from /proc.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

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

}  // namespace elvast
