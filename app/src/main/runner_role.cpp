#include "main/runner_role.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <thread>
#include <system_error>

#include <fmt/format.h>

#include "core/log_line.h"
#include "core/timestamp.h"
#include "delivery/store/delivery_store.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/runner_presence.h"
#include "main/chat_turns_thread.h"
#include "main/runner_stores.h"
#include "platform/lock_file.h"
#include "threads/named_thread.h"

namespace elvast {

void append_runner_log(const std::filesystem::path& folder, std::string_view message) {
  append_log_line(folder / kRunnerLogName, message);
}

namespace {

constexpr std::chrono::seconds kHeartbeatPeriod{2};
constexpr std::chrono::milliseconds kIdleCheck{500};

// The runner's presence: a heartbeat every 2 s from a thread of its own, so
// the windowed process knows queued work will be picked up, for as long as
// delivery work or a chat turn is active; then the row goes with the runner.
int keep_runner_presence(const std::filesystem::path& folder, ChatTurnsThread* turns) {
  auto store = delivery::open_delivery_store(folder);
  if (!store) {
    append_runner_log(folder, fmt::format("the delivery store could not be opened: {}", store.error().message));
    return 4;
  }
  const auto pid = static_cast<std::uint32_t>(::getpid());
  (void)delivery::write_runner_heartbeat(**store, pid);
  // Only one runner holds the lock, so a job still marked as going under
  // another process was left behind by a runner that died.
  (void)delivery::interrupt_orphaned_jobs(**store, pid);
  std::mutex mutex;
  std::condition_variable wake;
  bool leaving = false;
  // A failed heartbeat is tried again at the next one.
  auto heartbeat = start_joinable_thread(std::nullopt, [&] {
    std::unique_lock guard(mutex);
    while (!wake.wait_for(guard, kHeartbeatPeriod, [&] { return leaving; })) {
      (void)delivery::write_runner_heartbeat(**store, pid);
    }
  });
  // Jobs are claimed by the runner's job driver; this loop only keeps the
  // runner present while there is delivery work to do.
  while (delivery::has_active_jobs(**store) || (turns && turns->has_work())) std::this_thread::sleep_for(kIdleCheck);
  if (turns) turns->stop();
  {
    std::lock_guard guard(mutex);
    leaving = true;
  }
  wake.notify_all();
  if (heartbeat) heartbeat->join();
  (void)delivery::remove_runner_row(**store, pid);
  return 0;
}

}  // namespace

int run_runner_role(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "The runner folder could not be made (%s).\n", error.message().c_str());
    return 2;
  }
  auto lock = try_lock_file(folder / kRunnerLockName);
  if (!lock && lock.error().busy) {
    append_runner_log(folder, "another runner holds the lock; leaving");
    return 0;
  }
  if (!lock) {
    std::fprintf(stderr, "The runner lock could not be taken (%s).\n", lock.error().message.c_str());
    return 3;
  }
  // The profile's stores are the runner's own handles; without them it
  // claims no work at all.
  auto stores = open_runner_stores(folder.parent_path());
  if (!stores) {
    append_runner_log(folder, fmt::format("could not open the stores: {}", stores.error()));
    return 5;
  }
  // The profile's queued chat turns are answered while the runner is here.
  auto turns = *stores ? ChatTurnsThread::start(**stores, folder.parent_path()) : std::nullopt;
  return keep_runner_presence(folder, turns ? &*turns : nullptr);
}

}  // namespace elvast
