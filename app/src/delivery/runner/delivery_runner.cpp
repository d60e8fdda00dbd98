/*
 * Runs the queued delivery jobs of one profile in a process of its own until nothing has been left
 * to do for a while. run_delivery_runner takes the lock file, opens the stores, marks jobs of
 * earlier runners interrupted and then loops: join finished threads, end jobs that lost theirs,
 * claim the next job and start a thread for it. The job rows in the delivery store are the shared
 * truth, claimed under the store's lock and tagged with this process's id. The thread list belongs
 * to the main loop alone; a job thread reports back only through its done flag.
 */
#include "delivery/runner/delivery_runner.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agents/store/agents_store.h"
#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/store/tables/chat_store.h"
#include "core/agent_folders.h"
#include "core/local_profile.h"
#include "core/store_failures.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/store/corvana_store.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "delivery/runner/coordinator.h"
#include "delivery/runner/job_thread.h"
#include "delivery/runner/runner_helpers.h"
#include "delivery/sources/release_sources_adapters.h"
#include "delivery/store/job_events.h"
#include "delivery/store/job_folders.h"
#include "delivery/store/job_progress.h"
#include "delivery/store/runner_presence.h"
#include "devices/host/host_platform.h"
#include "feed/feed.h"
#include "memory/store/memory_store.h"
#include "platform/lock_file.h"
#include "threads/named_thread.h"

namespace elvast::delivery {
namespace {

// Message first, then the status: "That job is not on this computer. (404)".
std::string display(const ApiError& error) { return fmt::format("{} ({})", error.message, error.status); }

// What the runner holds open while it lives: the context handed to job threads and the stores
// handed to side work.
struct OpenedStores {
  JobContext jobs;
  RunnerProfileStores profile;
  // The jobs' folders, which the runner's own lookups of programs (Claude
  // Code, git, the browser) pass over.
  std::unique_ptr<AgentFolderSource> agent_folders;
};

// Opens everything in order of dependence and returns the first error, in which case the runner
// does not start. The chat, agents and feed tables are all opened over the one Memory store, so
// they share its handle.
std::expected<OpenedStores, ApiError> open_runner_stores(const std::filesystem::path& data_folder,
                                                         const std::filesystem::path& delivery_folder) {
  auto profile = load_local_profile(data_folder / "desktop");
  if (!profile) return std::unexpected(api_error(500, profile.error()));
  auto corvana = TRY(corvana::open_corvana_store(data_folder / "corvana", profile->display_name));
  auto memory = TRY(memory::open_memory_store(data_folder / "memory", profile->id));
  TRY(feed::create_feed_table(*memory));
  corvana->attach_memory(memory);  // a store opened just now has none attached yet
  // The chat's folders and tables and the agents store, as the chat-turn
  // work of this profile finds them.
  for (const char* folder : {"home", "turns"}) {
    std::error_code error;
    std::filesystem::create_directories(data_folder / "chat" / folder, error);
    if (error) return std::unexpected(file_failure(error.message()));
  }
  OpenedStores opened;
  opened.profile.data_folder = data_folder;
  opened.profile.chat = TRY(chat::open_chat_schema(memory, profile->id));
  opened.profile.agents = TRY(agents::open_agents_store(memory, profile->id));
  JobContext& context = opened.jobs;
  context.delivery_folder = delivery_folder;
  context.store = TRY(open_delivery_store(delivery_folder));
  opened.agent_folders = std::make_unique<AgentFolderSource>(
      [jobs = context.store] { return job_writable_folders(*jobs); });
  context.corvana = corvana;
  context.releases = std::make_shared<corvana::DeliveryReleases>(corvana, memory_branch_reader(memory));
  context.release_storage = corvana_release_storage(corvana);
  context.app_data = memory_app_data(memory);
  context.memory = memory;
  context.notes = memory_project_notes(memory);
  std::shared_ptr<devices::HostPlatform> host = devices::make_linux_host_platform();
  context.find_program = [host](std::string_view key) { return host->find_program(key); };
  context.verification_browsers = std::make_shared<VerificationBrowsers>();
  context.chat = opened.profile.chat;
  context.agents = chat::chat_agents_over(opened.profile.agents);
  // A builder's question goes first to the person's Assistant.
  context.coordinator = make_coordinator(context.agents, delivery_folder, context.find_program);
  return opened;
}

// The heartbeat every period until told to stop.
class Heartbeat {
 public:
  // Keeps a reference to the store, which must outlive this object.
  Heartbeat(DeliveryStore& store, std::uint32_t pid, std::chrono::milliseconds period)
      : store_(store), pid_(pid), period_(period) {}

  // The first write comes only after a full period, so the caller writes one itself beforehand. If
  // the thread cannot be made, thread_ stays empty and stop still works.
  void start() {
    auto thread = start_joinable_thread(std::nullopt, [this] {
      std::unique_lock guard(mutex_);
      // wait_for gives false when the period ran out and true once stopping_ is set, so a timeout
      // leads to a write and a stop ends the loop without waiting out the period.
      while (!wake_.wait_for(guard, period_, [this] { return stopping_; })) {
        ignore_failure(write_runner_heartbeat(store_, pid_), "a missed heartbeat is written again at the next period");
      }
    });
    if (thread) thread_ = std::move(*thread);
  }
  // Has to run before the object is destroyed, since destroying a joinable std::thread terminates
  // the process. On return no heartbeat is being written any more.
  void stop() {
    {
      std::lock_guard guard(mutex_);
      // Set under the mutex so that the waiting thread cannot check the flag, miss the change and
      // then sleep through the notification.
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  DeliveryStore& store_;
  std::uint32_t pid_;
  std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// A job being worked on, as the main loop sees it. The thread must be joined before its entry is
// erased.
struct JobThread {
  std::string job_id;
  std::string project_id;
  // Shared with the thread's body, so the flag stays valid for whichever side lets go of it last.
  std::shared_ptr<std::atomic<bool>> done;
  std::thread thread;
};

// Projects that may not get another job now, gathered from the live threads and from the rows this
// process has claimed. The two sources overlap, so a project can appear twice. If the query fails,
// the threads' projects are still returned.
std::vector<std::string> busy_projects(DeliveryStore& store, const std::list<JobThread>& threads, std::int64_t pid) {
  std::vector<std::string> busy;
  for (const auto& entry : threads) busy.push_back(entry.project_id);
  DbLock held = store.lock();
  auto mine = query_text_column(held.connection(),
                                "SELECT DISTINCT project_id FROM jobs WHERE state IN ('running','waiting-input') AND "
                                "runner_pid=?1",
                                pid);
  if (mine) busy.insert(busy.end(), mine->begin(), mine->end());
  return busy;
}

// A failure counts as work still open.
bool open_jobs_remain(DeliveryStore& store) {
  DbLock held = store.lock();
  auto count = query_optional(held.connection(),
                              "SELECT count(*) FROM jobs WHERE state IN ('queued','running','waiting-input')",
                              [](const DbRow& row) { return row.integer(0); });
  return !count || count->value_or(0) > 0;
}

// Carries a job's stored activity into a new attempt: other keys, such as the launch context,
// survive, while the waiting mark goes. Missing or unreadable activity starts as an empty object.
// attempts is the count before the claim, so a stored 0 gives attempt number 1.
Json claimed_activity(const std::optional<std::string>& stored, std::int64_t attempts, const std::string& now) {
  Json activity = stored ? parse_stored_json(*stored) : Json();
  if (!activity.is_object()) activity = Json::object();
  activity["attempt"] = Json{{"number", attempts + 1}, {"startedAt", now}};
  activity.erase("waiting");
  activity["lastActivityAt"] = now;
  activity["stage"] = "prepare";
  return activity;
}

// A job whose thread cannot be made ends failed at once rather than staying
// claimed; one whose end cannot be written is ended by the next sweep.
void start_job(const std::shared_ptr<const JobContext>& context, const Job& job, std::list<JobThread>& threads,
               const JobThreadStart& start_thread) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Holds its own copies of the context pointer, the job and the flag, because start_job returns
  // long before the work ends.
  auto body = [context, job, done] {
    run_job_thread_safely(*context, job);
    // Must stay the last step: drop_finished joins as soon as it sees the flag, and work after it
    // would hold up the main loop.
    done->store(true);
  };
  const std::string name = job_thread_name(job.id);
  auto started = start_thread ? start_thread(name, std::move(body)) : start_joinable_thread(name, std::move(body));
  if (!started) {
    runner_log_line(context->delivery_folder, fmt::format("job {} thread could not start: {}", job.id, started.error()));
    log_unsaved(context->delivery_folder, job.id, "end",
                end_job(*context->store, job.id, kJobFailed,
                        fmt::format("The job could not start on this computer ({}). Resume it to try again.",
                                    started.error()),
                        std::nullopt));
    return;
  }
  // Only a thread that did start is listed; the project then counts as busy until drop_finished
  // removes the entry.
  threads.push_back(JobThread{job.id, job.project_id, done, std::move(*started)});
}

// Jobs of this runner that no thread works on any more are ended, so none
// stays "running" while the runner lives (and keeps it from leaving).
void end_jobs_without_thread(DeliveryStore& store, const std::filesystem::path& folder, std::int64_t pid,
                             const std::list<JobThread>& threads) {
  // Called on the main loop after drop_finished and before the next claim. A thread that ended
  // without closing its job is no longer listed by then, and a job just claimed cannot be mistaken
  // for one without a thread.
  std::vector<std::string> going;
  for (const auto& entry : threads) going.push_back(entry.job_id);
  auto ended = interrupt_jobs_without_thread(store, pid, going);
  if (!ended) runner_log_line(folder, "store error: " + display(ended.error()));
  else if (*ended > 0) runner_log_line(folder, fmt::format("{} job(s) left going by their thread marked interrupted", *ended));
}

void drop_finished(std::list<JobThread>& threads) {
  for (auto it = threads.begin(); it != threads.end();) {
    // Unfinished threads are passed over without waiting, so one long job does not hold back the
    // others.
    if (!it->done->load()) {
      ++it;
      continue;
    }
    it->thread.join();  // already finished: does not wait
    it = threads.erase(it);
  }
}

}  // namespace

// Marks the oldest queued job whose project is free as running under this runner and returns its
// id; none when no job fits. The store's lock is held throughout, so other users of this store
// handle cannot step in between the reads and the updates.
std::expected<std::optional<std::string>, ApiError> claim_next_job(DeliveryStore& store,
                                                                   const std::vector<std::string>& busy_projects,
                                                                   std::int64_t runner_pid) {
  DbLock held = store.lock();
  DbConnection& connection = held.connection();
  // Reads all queued rows, oldest first, not just one: if the oldest belongs to a busy project, a
  // later job of another project can still be chosen.
  const auto rows = TRY(or_database_failure(
      query_rows(connection, "SELECT id, project_id FROM jobs WHERE state='queued' ORDER BY created_at",
                 [](const DbRow& row) -> DbResult<std::pair<std::string, std::string>> {
                   return std::pair(TRY(row.text(0)), TRY(row.text(1)));
                 })));
  const auto next = next_unblocked_queued_job(rows, busy_projects);
  if (!next) return std::nullopt;
  const std::string& id = next->first;
  const std::string now = now_timestamp();
  // Read before the update raises it, so that the activity's attempt number matches the new column
  // value: 2 here becomes attempts 3 and number 3.
  const auto attempts = TRY(or_database_failure(
      query_optional(connection, "SELECT attempts FROM jobs WHERE id=?1", [](const DbRow& row) { return row.integer(0); }, id)));
  if (!attempts) return std::unexpected(api_error(404, "That job is not on this computer."));
  // The state condition makes the claim take effect only if the job is still queued. COALESCE
  // keeps the first start time when a resumed job is claimed again.
  const std::int64_t changed = TRY(or_database_failure(connection.execute(
      "UPDATE jobs SET state='running', phase='prepare', message='Preparing the folder.', runner_pid=?1, "
      "attempts=attempts+1, started_at=COALESCE(started_at, ?2), updated_at=?2 WHERE id=?3 AND state='queued'",
      runner_pid, now, id)));
  // Stopped by the person between the read and the update: not this runner's.
  if (changed == 0) return std::nullopt;
  const auto stored = TRY(or_database_failure(query_optional(
      connection, "SELECT activity FROM jobs WHERE id=?1", [](const DbRow& row) { return row.optional_text(0); }, id)));
  // An absent row and a null activity both end up as none here, and claimed_activity then starts
  // from an empty object.
  const Json activity = claimed_activity(stored.value_or(std::nullopt), *attempts, now);
  TRY(or_database_failure(connection.execute("UPDATE jobs SET activity=?1 WHERE id=?2", compact_json(activity), id)));
  return id;
}

// Returns 0 after leaving idle or when another runner holds the lock, 2 when the folder cannot be
// made and 3 when the stores cannot be opened.
int run_delivery_runner(const std::filesystem::path& data_folder, const RunnerOptions& options) {
  const std::filesystem::path folder = data_folder / kDeliveryFolderName;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return 2;
  // Stays in scope until the function returns, because ending jobs of other process ids below is
  // only right while no second runner can be at work.
  auto lock = try_lock_file(folder / "runner.lock");
  if (!lock) {
    runner_log_line(folder, "another runner holds the lock; leaving");
    return 0;
  }
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto opened = open_runner_stores(data_folder, folder);
  if (!opened) {
    runner_log_line(folder, "could not open the stores: " + display(opened.error()));
    return 3;
  }
  // Only the jobs part is moved out. opened itself lives on, keeping the profile stores for side
  // work and the agent folder source in place.
  const auto context = std::make_shared<const JobContext>(std::move(opened->jobs));
  DeliveryStore& store = *context->store;
  runner_log_line(folder, fmt::format("runner {} started", pid));
  ignore_failure(write_runner_heartbeat(store, pid), "the heartbeat thread writes it again at the next period");
  // Only one runner holds the lock, so a job still going under another
  // process was left behind by a runner that died.
  if (auto orphans = interrupt_orphaned_jobs(store, pid); orphans && *orphans > 0) {
    runner_log_line(folder, fmt::format("{} job(s) left running by an earlier runner marked interrupted", *orphans));
  }
  Heartbeat heartbeat(store, pid, options.heartbeat);
  heartbeat.start();
  // Side work that cannot start (its own start says why) is started again
  // later, waiting longer each time, so its queued work is not stranded for
  // as long as this runner stays.
  std::unique_ptr<RunnerSideWork> side_work;
  auto side_work_retry = std::chrono::steady_clock::now();
  auto side_work_backoff = options.failure_wait;
  const auto ensure_side_work = [&] {
    // Cheap to call on each pass: it returns at once when no side work is configured, when it
    // already runs or when the next try is not yet due.
    if (!options.side_work || side_work || std::chrono::steady_clock::now() < side_work_retry) return;
    side_work = options.side_work(opened->profile);
    if (side_work) return;
    side_work_retry = std::chrono::steady_clock::now() + side_work_backoff;
    // Doubles the wait up to the idle limit: with a failure wait of 1 second and an idle limit of
    // 5, the waits are 1, 2, 4, 5 and then 5 seconds.
    side_work_backoff = std::min(side_work_backoff * 2, options.idle_limit);
  };
  const auto side_work_waits = [&] { return side_work && side_work->has_work(); };

  std::list<JobThread> threads;
  auto idle_mark = std::chrono::steady_clock::now();
  while (true) {
    // The order of these steps matters: finished threads leave the list first, then jobs without a
    // thread are ended, and only then is the number of free places judged.
    ensure_side_work();
    drop_finished(threads);
    end_jobs_without_thread(store, folder, pid, threads);
    if (threads.size() < kRunnerJobThreads) {
      auto claimed = claim_next_job(store, busy_projects(store, threads, pid), pid);
      std::optional<Job> job;
      if (claimed && *claimed) {
        auto appended = append_job_event(store, **claimed, "phase",
                                         Json{{"state", "running"}, {"phase", "prepare"}, {"message", "Preparing the folder."}});
        // A failed append or read turns the claim into an error. The job is then running with no
        // thread, so after the wait the next pass marks it interrupted.
        auto read = appended ? get_job(store, **claimed) : std::expected<Job, ApiError>(std::unexpected(appended.error()));
        if (!read) claimed = std::unexpected(read.error());
        else job = std::move(*read);
      }
      if (!claimed) {
        runner_log_line(folder, "store error: " + display(claimed.error()));
        std::this_thread::sleep_for(options.failure_wait);
        continue;
      }
      if (job) {
        runner_log_line(folder, fmt::format("job {} claimed ({}, {} going)", job->id, job->kind, threads.size()));
        start_job(context, *job, threads, options.start_job_thread);
        idle_mark = std::chrono::steady_clock::now();
        // Goes round again without the pass wait, so several queued jobs start one after another
        // until the places are full or no job fits.
        continue;
      }
      // Work in progress keeps moving the mark, so the idle limit is counted from the last pass
      // that saw a thread or waiting side work.
      if (!threads.empty() || side_work_waits()) idle_mark = std::chrono::steady_clock::now();
    } else {
      idle_mark = std::chrono::steady_clock::now();
    }
    // Leaving needs all four at once: the idle limit passed, no thread, no open job and no side
    // work waiting. The tests run left to right, so the store is asked only when the first two
    // already allow leaving.
    if (std::chrono::steady_clock::now() - idle_mark <= options.idle_limit || !threads.empty() ||
        open_jobs_remain(store) || side_work_waits()) {
      std::this_thread::sleep_for(options.pass_wait);
      continue;
    }
    break;
  }
  // Stopped before the runner row is deleted, since a later heartbeat could write the row back.
  heartbeat.stop();
  // Side work is stopped and released while the stores it was given are still open.
  if (side_work) side_work->stop();
  side_work.reset();
  {
    DbLock held = store.lock();
    // The pid condition limits the delete to this runner's own row.
    ignore_failure(
        held.connection().execute("DELETE FROM runner WHERE id=1 AND pid=?1", static_cast<std::int64_t>(pid)),
        "a row left behind names a process that is gone, which readers take as no runner");
  }
  runner_log_line(folder, fmt::format("runner {} idle; leaving", pid));
  return 0;
}

}  // namespace elvast::delivery
