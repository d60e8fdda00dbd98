/*
 * Small helpers for the runner's job threads: choosing the program a job runs, reading the Memory
 * access of the agent behind a job, and writing lines to runner.log. The two lookups turn what
 * they cannot find into an empty optional or "none", so a caller has no error to handle.
 */
#include "delivery/runner/job_context.h"

#include <fmt/format.h>

#include "chat/store/service/chat_agents.h"
#include "chat/store/tables/chat_job.h"
#include "core/agent_folders.h"
#include "core/log_line.h"

namespace elvast::delivery {

std::optional<std::filesystem::path> job_claude_program(const ProgramFinder& find_program, const Job& job) {
  std::error_code error;
  // The program found when the job was made, unless its folder has since
  // become one an agent may write (a grant widened over it).
  if (job.claude_exe && std::filesystem::is_regular_file(*job.claude_exe, error) &&
      !lies_in_agent_folder(*job.claude_exe)) {
    return std::filesystem::path(*job.claude_exe);
  }
  // An empty std::function throws when called, so a missing finder is tested first and gives no
  // program.
  return find_program ? find_program("claude") : std::nullopt;
}

std::string asking_agent_memory_access(const JobContext& context, std::string_view job_id) {
  if (!context.chat || !context.agents) return "none";
  auto link = chat::find_chat_job_by_job_id(*context.chat, job_id);
  // A failed read, a job without a link and a link without an agent all end here.
  if (!link || !*link || !(*link)->agent_id) return "none";
  auto access = context.agents->memory_access(*(*link)->agent_id);
  return access && !access->empty() ? *access : "none";
}

void runner_log_line(const std::filesystem::path& delivery_folder, std::string_view message) {
  append_log_line(delivery_folder / "runner.log", message);
}

void log_unsaved_failure(const std::filesystem::path& delivery_folder, std::string_view job_id, std::string_view what,
                         const ApiError& failure) {
  runner_log_line(delivery_folder, fmt::format("job {} {} not saved: {}", job_id, what, failure.message));
}

}  // namespace elvast::delivery
