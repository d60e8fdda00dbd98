#pragma once
// For tests only: the programs this build makes beside the tests, such as
// the fakes under tests/fakes, found from the running test program.
#include <filesystem>
#include <system_error>

namespace elvast::testing {

// Every program of the build lands in one folder: the named one beside the
// running test program.
inline std::filesystem::path built_program(const std::filesystem::path& name) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / name;
}

}  // namespace elvast::testing
