#pragma once
// The runner's presence row: the background runner refreshes its heartbeat,
// the windowed process reads it to know whether queued work will be picked up.
#include <cstdint>
#include <expected>
#include <optional>

#include "core/api_error.h"
#include "core/timestamp.h"
#include "delivery/store/delivery_store.h"

namespace elvast::delivery {

// A heartbeat younger than this means the runner is alive.
inline constexpr std::int64_t kRunnerAliveSeconds = 16;

// Takes over the row for `pid`; the same pid keeps its first started_at.
std::expected<void, ApiError> write_runner_heartbeat(DeliveryStore& store, std::uint32_t pid,
                                                     const WallSeconds& now_seconds = system_now_seconds);
// The live runner's pid; none when no row, a stale heartbeat, a process that
// is gone or a failed read.
std::optional<std::int64_t> runner_alive(DeliveryStore& store, const WallSeconds& now_seconds = system_now_seconds);
// Deletes the row when it is still this runner's (a runner leaving idle).
std::expected<void, ApiError> remove_runner_row(DeliveryStore& store, std::uint32_t pid);
// Whether any job is queued, running or waiting for the person.
bool has_active_jobs(DeliveryStore& store);

}  // namespace elvast::delivery
