#pragma once
// The routes the Corvana page follows live: a project's delivery jobs, one
// job with its events (a long poll of up to 20 s), the state of a release
// preview, stopping it, and a run's output (a long poll of up to 20 s). The
// long polls hold no lock while they wait and answer from a fresh read.
#include <cstdint>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/url.h"
#include "corvana/api/routes/corvana_neighbours.h"

namespace elvast::corvana {

inline constexpr std::uint64_t kMaxLongPollMs = 20000;
inline constexpr std::uint64_t kJobEventsPerAnswer = 200;

// {jobs, runner}; jobs a dead runner left running are interrupted first.
std::expected<HttpResponse, ApiError> project_jobs_response(CorvanaDelivery& delivery, std::string_view project_id);
// The job with its events after `after`, waiting up to `wait` ms while it
// is queued, running or waiting for input and has nothing new.
std::expected<HttpResponse, ApiError> job_with_events_response(CorvanaDelivery& delivery, const Url& url,
                                                               std::string_view project_id, std::string_view job_id);
// GET /runs/<run>/output with only `after` and `wait`; 503 without a run store.
std::expected<HttpResponse, ApiError> run_output_response(CorvanaRuns* runs, const Url& url, std::string_view run_id);

// 503 "Devices on this computer is not open, so no work can run from here."
ApiError runs_unavailable_error();

}  // namespace elvast::corvana
