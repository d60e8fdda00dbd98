#pragma once
// The background runner (`--runner <data folder>`): one per data folder, held
// by runner.lock in its delivery folder. It opens the stores the jobs need,
// keeps its heartbeat, ends the jobs an earlier runner left going, claims
// queued jobs (oldest first, one per project, two at a time) and runs each
// on a thread "job-<id>", and leaves once nothing has been going for a while.
// Beside the jobs it carries the profile's chat turns (its side work), and
// stays while one of them waits or runs.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agents/store/agents_store.h"
#include "chat/store/tables/chat_store.h"
#include "core/api_error.h"
#include "delivery/runner/job_context.h"

namespace elvast::delivery {

inline constexpr std::size_t kRunnerJobThreads = 2;

// Work of the profile the runner carries beside its jobs, on threads of its own.
class RunnerSideWork {
 public:
  virtual ~RunnerSideWork() = default;  // waits for the work's threads to end
  // Whether something waits or runs: the runner does not leave while it does.
  virtual bool has_work() const = 0;
  // Asks the work to end; the runner leaves only after destroying it.
  virtual void stop() = 0;
};

// The profile's stores as the runner opened them, for its side work.
struct RunnerProfileStores {
  std::filesystem::path data_folder;
  std::shared_ptr<AgentsStore> agents;
  chat::ChatStore chat;
};
// None when the work cannot start: the runner goes on without it.
using SideWorkStart = std::function<std::unique_ptr<RunnerSideWork>(const RunnerProfileStores&)>;

// Starts a job's thread under its name; the system's reason when it cannot.
using JobThreadStart =
    std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

struct RunnerOptions {
  std::chrono::milliseconds idle_limit{60000};  // leave after this long without work
  std::chrono::milliseconds pass_wait{500};
  std::chrono::milliseconds failure_wait{2000};
  std::chrono::milliseconds heartbeat{2000};
  SideWorkStart side_work;  // started once the stores are open
  JobThreadStart start_job_thread{};  // the system's threads when empty
};

// 0 after leaving idle or when another runner holds the lock, 2 when the
// delivery folder cannot be made, 3 when the profile or a store cannot be opened.
int run_delivery_runner(const std::filesystem::path& data_folder, const RunnerOptions& options = {});

// Under one hold of the store's lock: the oldest queued job of a project not
// busy becomes running under this runner, its attempt counted and its
// activity set for the new attempt. None when no such job is queued.
std::expected<std::optional<std::string>, ApiError> claim_next_job(DeliveryStore& store,
                                                                   const std::vector<std::string>& busy_projects,
                                                                   std::int64_t runner_pid);

}  // namespace elvast::delivery
