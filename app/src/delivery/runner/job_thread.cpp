#include "delivery/runner/job_thread.h"

#include <fmt/format.h>

#include "delivery/runner/job_driver.h"
#include "delivery/store/job_progress.h"

namespace elvast::delivery {

void end_job_with(const JobContext& context, const Job& job, const JobOutcome& outcome) {
  DeliveryStore& store = *context.store;
  // A failed end leaves the row as the driver last wrote it; a later runner
  // marks it interrupted.
  if (const auto* failed = std::get_if<JobFailed>(&outcome)) {
    runner_log_line(context.delivery_folder, fmt::format("job {} failed: {}", job.id, failed->message));
    (void)end_job(store, job.id, kJobFailed, failed->message, std::nullopt);
  } else if (const auto* blocked = std::get_if<JobBlocked>(&outcome)) {
    runner_log_line(context.delivery_folder, fmt::format("job {} blocked: {}", job.id, blocked->failure.code));
    (void)end_job(store, job.id, kJobBlocked, blocked->failure.message, provider_failure_to_json(blocked->failure));
  } else if (std::holds_alternative<JobCanceled>(outcome)) {
    (void)end_job(store, job.id, kJobCanceled, kStoppedByYou, std::nullopt);
  }
}

void run_job_thread(const JobContext& context, const Job& job) {
  end_job_with(context, job, run_job(context, job));
  // The project's notes are written by the windowed process's notes service;
  // the runner has none to write them through.
}

}  // namespace elvast::delivery
