#pragma once
// The job as the Chat and Corvana pages show it, and a project's job list.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "delivery/store/delivery_store.h"

namespace elvast::delivery {

inline constexpr std::int64_t kProjectJobListLimit = 200;

struct EventsRequest {
  std::int64_t after = 0;
  std::int64_t limit = 200;
};

// The job view, keys in byte order; with an events request also `events` and
// `cursor` (an empty list and 0 when the read fails). Never fails.
Json job_json(DeliveryStore& store, const Job& job, std::optional<EventsRequest> events = std::nullopt);
// The pending requests: none, the array's elements, or the one value.
std::vector<Json> pending_list(const std::optional<Json>& pending);
// The project's newest 200 jobs, newest first.
std::expected<std::vector<Job>, ApiError> list_project_jobs(DeliveryStore& store, std::string_view project_id);

}  // namespace elvast::delivery
