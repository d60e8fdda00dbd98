#pragma once
// The body of a claimed job's thread: one run of the driver, and the job's
// end written from its outcome.
#include "delivery/runner/job_context.h"
#include "delivery/runner/job_outcome.h"

namespace elvast::delivery {

void run_job_thread(const JobContext& context, const Job& job);
// Writes the end the outcome calls for (a release was written by the driver).
void end_job_with(const JobContext& context, const Job& job, const JobOutcome& outcome);

}  // namespace elvast::delivery
