#pragma once
// The body of a claimed job's thread: one run of the driver, the job's end
// written from its outcome, and the job recorded in its project's notes.
#include "delivery/runner/job_context.h"
#include "delivery/runner/job_outcome.h"

namespace elvast::delivery {

void run_job_thread(const JobContext& context, const Job& job);
// As run_job_thread, but an exception escaping the job is caught, logged
// with the thread's name and ends the job failed: one job's fault never ends
// the runner with the other job and the chat turns it carries.
void run_job_thread_safely(const JobContext& context, const Job& job);
// Writes the end the outcome calls for (a release was written by the driver).
void end_job_with(const JobContext& context, const Job& job, const JobOutcome& outcome);
// Records the ended job in its project's notes, whatever its outcome, and
// tells the job's events what became of them.
void record_job_notes(const JobContext& context, const Job& job);

}  // namespace elvast::delivery
