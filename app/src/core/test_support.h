#pragma once
// Helpers for tests only (included by *_test.cpp files, never by the program).
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace elvast::testing {

// Runs `body` in a forked child whose files cannot grow past `max_bytes`, the
// way a full disk or a crash mid-write cuts a file short. Returns the child's
// exit code (body's result), or -1 when it did not exit normally.
inline int run_with_file_size_limit(rlim_t max_bytes, const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead of killing
    rlimit limit{max_bytes, max_bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls the condition every 10 ms until it holds (true) or the limit passes
// (false), for what other threads do in their own time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The path of a test helper program (a fake service under tests/fakes) by
// its target name. Every program of the build lands in the same folder, so
// the helper sits beside the running test; looking it up at run time keeps
// build paths out of the test objects, which then compile the same in every
// checkout and are shared through the compiler cache.
inline std::string helper_program(std::string_view name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return (self.parent_path() / name).string();
}

// What a check answered: "accepted", or the message of its refusal.
inline std::string refusal(const auto& result) {
  return result ? std::string("accepted") : result.error().message;
}

// A file's bytes, or nothing when it cannot be read.
inline std::string read_test_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes a file whole, making its folders first.
inline void write_test_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace elvast::testing
