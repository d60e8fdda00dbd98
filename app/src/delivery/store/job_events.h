#pragma once
// The two queues of a job: its event log (what happened, read after a cursor
// by the pages and the notes) and its requests (what the person asks of the
// running job, taken in order by the runner's job thread).
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/store/delivery_store.h"
#include "threads/clock.h"

namespace elvast::delivery {

inline constexpr std::size_t kEventDataLimit = 16384;
inline constexpr std::size_t kEventStringClip = 4000;
inline constexpr std::int64_t kEventRetention = 600;
inline constexpr std::int64_t kEventPruneStride = 50;
inline constexpr std::uint64_t kEventReadLimit = 1000;
inline constexpr std::uint64_t kEventWaitBatch = 200;
inline constexpr std::chrono::milliseconds kEventWaitPause{200};

struct JobEvents {
  std::vector<Json> events;  // oldest first
  std::int64_t cursor = 0;   // seq of the last event, or the cursor asked with
};

struct JobRequest {
  std::string kind;
  Json data;  // null when the stored text does not parse
};

// The data text an event stores: the compact JSON when it fits 16 KiB; else
// with its top-level strings cut to 4,000 characters and "…"; else
// {"clipped":true}.
std::string event_data_text(const Json& data);

// Appends the event and gives its seq. An append whose seq is a multiple of
// 50 then keeps only that job's newest 600 events.
std::expected<std::int64_t, ApiError> append_job_event(DeliveryStore& store, std::string_view job_id,
                                                       std::string_view kind, const Json& data);
// The events after the cursor, at most `limit` (clamped to 1..1000).
std::expected<JobEvents, ApiError> job_events_after(DeliveryStore& store, std::string_view job_id,
                                                    std::int64_t after, std::uint64_t limit);
// Reads every 200 ms (outside the lock) until an event comes or the timeout
// has passed; a zero timeout reads once.
std::expected<JobEvents, ApiError> wait_for_job_events(DeliveryStore& store, std::string_view job_id,
                                                       std::int64_t after, std::chrono::milliseconds timeout,
                                                       Clock& clock = system_clock());

std::expected<void, ApiError> add_job_request(DeliveryStore& store, std::string_view job_id, std::string_view kind,
                                              const Json& data);
// The job's untaken requests, oldest first, marked taken under one lock so no
// request is ever handed out twice.
std::expected<std::vector<JobRequest>, ApiError> take_job_requests(DeliveryStore& store, std::string_view job_id);

}  // namespace elvast::delivery
