#include "delivery/runner/job_context.h"

#include "core/log_line.h"

namespace elvast::delivery {

std::optional<std::filesystem::path> job_claude_program(const ProgramFinder& find_program, const Job& job) {
  std::error_code error;
  if (job.claude_exe && std::filesystem::is_regular_file(*job.claude_exe, error)) {
    return std::filesystem::path(*job.claude_exe);
  }
  return find_program ? find_program("claude") : std::nullopt;
}

void runner_log_line(const std::filesystem::path& delivery_folder, std::string_view message) {
  append_log_line(delivery_folder / "runner.log", message);
}

}  // namespace elvast::delivery
