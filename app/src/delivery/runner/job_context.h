#pragma once
// What every job thread of the runner shares: the stores opened once at the
// runner's start, each behind its own locks, and never changed afterwards.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "chat/store/tables/chat_store.h"
#include "delivery/notes/job_notes.h"
#include "delivery/runner/job_turn.h"
#include "delivery/runtime/release_sources.h"
#include "delivery/runtime/verification_browsers.h"
#include "delivery/store/delivery_store.h"
#include "threads/clock.h"

namespace elvast::corvana {
class CorvanaStore;
class DeliveryReleases;
}  // namespace elvast::corvana
namespace elvast::chat {
class ChatAgents;
}
namespace elvast::memory {
class MemoryStore;
}

namespace elvast::delivery {

using ProgramFinder = std::function<std::optional<std::filesystem::path>(std::string_view)>;

struct JobContext {
  std::filesystem::path delivery_folder;  // runner.log, scratch/, contract files, verify-profile
  DeliveryStoreHandle store;
  std::shared_ptr<corvana::CorvanaStore> corvana;
  std::shared_ptr<corvana::DeliveryReleases> releases;  // packaging and registration
  ReleaseStorageHandle release_storage;
  AppDataHandle app_data;
  std::shared_ptr<memory::MemoryStore> memory;
  std::shared_ptr<ProjectNotes> notes;        // the projects' notes pages in that Memory
  std::optional<chat::ChatStore> chat;        // the conversations' links to their jobs
  std::shared_ptr<chat::ChatAgents> agents;  // none: no agent's Memory access is known
  Coordinator coordinator;     // none without an agents interface
  ProgramFinder find_program;  // where "claude" is when the job names no usable program
  // The headless browser the jobs' verifications share; none: each starts its own.
  std::shared_ptr<VerificationBrowsers> verification_browsers;
  Clock* clock = &system_clock();
};

// The job's recorded Claude Code when that file still exists, else the one
// the finder finds; none when neither gives a program.
std::optional<std::filesystem::path> job_claude_program(const ProgramFinder& find_program, const Job& job);

// The Memory access ("read", "write", ...) of the agent whose conversation
// asked for the job; "none" when no agent asked for it or its access cannot
// be read.
std::string asking_agent_memory_access(const JobContext& context, std::string_view job_id);

// Appends "<timestamp> <message>" as one line to <delivery folder>/runner.log.
void runner_log_line(const std::filesystem::path& delivery_folder, std::string_view message);

// A change to a job's row that the job goes on without: a failure is written
// to runner.log as "job <id> <what> not saved: <message>", so that it is seen.
void log_unsaved_failure(const std::filesystem::path& delivery_folder, std::string_view job_id, std::string_view what,
                         const ApiError& failure);
template <class T>
void log_unsaved(const std::filesystem::path& delivery_folder, std::string_view job_id, std::string_view what,
                 const std::expected<T, ApiError>& saved) {
  if (!saved) log_unsaved_failure(delivery_folder, job_id, what, saved.error());
}

}  // namespace elvast::delivery
