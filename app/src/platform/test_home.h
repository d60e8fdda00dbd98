#pragma once
// For tests of what is typed from the home ("~/projects"): $HOME names a
// folder of the test's own while the value lives, and is put back after.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace elvast {

class TestHome {
 public:
  explicit TestHome(const std::filesystem::path& home) {
    if (const char* before = std::getenv("HOME")) kept_ = before;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~TestHome() {
    if (kept_) ::setenv("HOME", kept_->c_str(), 1);
    else ::unsetenv("HOME");
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  std::optional<std::string> kept_;
};

}  // namespace elvast
