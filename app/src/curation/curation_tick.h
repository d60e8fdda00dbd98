#pragma once
// The curation scheduler of the windowed process: every 45 seconds a tick
// decides whether a scheduled review is due and, when it is, queues it and
// makes sure the background runner is going to execute it. No review is
// scheduled while the program is closed; one missed meanwhile is queued once,
// as a catch-up, at the first tick after the next start.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/api_error.h"
#include "core/json.h"
#include "core/timestamp.h"
#include "memory/store/memory_store.h"
#include "threads/clock.h"

namespace elvast::curation {

inline constexpr std::chrono::seconds kCurationTickPeriod{45};
// A review overdue by more than its interval plus this much is a catch-up.
inline constexpr std::int64_t kCatchUpGraceMs = 300'000;

// What a tick needs of the profile's chat service, its agents and the
// background runner.
struct CurationTickServices {
  std::shared_ptr<memory::MemoryStore> store;
  // The profile's main agent (the first one marked main and not archived), or none.
  std::function<std::expected<std::optional<std::string>, ApiError>()> main_agent_id;
  // The ChatGPT connection status object; JSON null when it cannot be read.
  std::function<Json()> chatgpt_status;
  // Whether the background runner's heartbeat is fresh; absent when the chat
  // service is not linked to the runner's store.
  std::function<bool()> runner_alive;
  // Starts the background runner; absent when the chat service may not.
  std::function<void()> start_runner;
};

// One tick. Every stop and every failure of the calls it makes ends the tick
// quietly; the next tick starts afresh.
void curation_schedule_tick(const CurationTickServices& services, std::int64_t now_ms = system_now_ms());

// Ticks every 45 s on the calling thread, the first 45 s after the start,
// until `stop` is requested.
void run_curation_scheduler(const CurationTickServices& services, Clock& clock, const std::stop_token& stop);

// Starts the scheduler on a thread of its own, which holds the services until
// the returned thread is destroyed: that ends the wait for the next tick at
// once (a tick under way finishes first) and joins it. Fails only when the
// thread cannot be created.
std::expected<std::jthread, std::string> start_curation_scheduler(CurationTickServices services,
                                                                  Clock& clock = system_clock());

}  // namespace elvast::curation
