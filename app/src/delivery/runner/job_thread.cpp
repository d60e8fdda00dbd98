/*
 * Runs a job on its thread and writes how it ended. The driver's outcome goes into the job's row
 * first, and the project's notes are updated after it. The outermost function catches what either
 * step throws and marks the job failed only if its row still shows it as unfinished.
 */
#include "delivery/runner/job_thread.h"

#include <fmt/format.h>

#include "core/json_member.h"
#include "delivery/runner/job_driver.h"
#include "delivery/runner/runner_helpers.h"
#include "delivery/store/job_progress.h"
#include "threads/named_thread.h"

namespace elvast::delivery {

// A release has no branch here, because the driver has already marked the job released.
void end_job_with(const JobContext& context, const Job& job, const JobOutcome& outcome) {
  DeliveryStore& store = *context.store;
  // A failed end leaves the row as the driver last wrote it; a later runner
  // marks it interrupted.
  if (const auto* failed = std::get_if<JobFailed>(&outcome)) {
    runner_log_line(context.delivery_folder, fmt::format("job {} failed: {}", job.id, failed->message));
    log_unsaved(context.delivery_folder, job.id, "end",
                end_job(store, job.id, kJobFailed, failed->message, std::nullopt));
  } else if (const auto* blocked = std::get_if<JobBlocked>(&outcome)) {
    runner_log_line(context.delivery_folder, fmt::format("job {} blocked: {}", job.id, blocked->failure.code));
    // The message is for display, and the whole failure is stored beside it as JSON.
    log_unsaved(
        context.delivery_folder, job.id, "end",
        end_job(store, job.id, kJobBlocked, blocked->failure.message, provider_failure_to_json(blocked->failure)));
  } else if (std::holds_alternative<JobCanceled>(outcome)) {
    log_unsaved(context.delivery_folder, job.id, "end",
                end_job(store, job.id, kJobCanceled, kStoppedByYou, std::nullopt));
  }
}

// Called after every outcome, not only after a release. Without a notes service it does nothing.
void record_job_notes(const JobContext& context, const Job& job) {
  if (!context.notes) return;
  const JobNotesServices services{context.notes.get(), context.store.get(), context.release_storage.get(),
                                  context.corvana.get(), chat_job_lookup(context.chat)};
  auto recorded = record_job_in_project_notes(services, job.project_id, job.id);
  // The notes are a record beside the job: their failure changes neither the
  // job's end nor its release, and is only reported.
  if (!recorded) {
    runner_log_line(context.delivery_folder, fmt::format("job {} notes: {}", job.id, recorded.error().message));
    record_job_event(*context.store, job.id, "note",
                     Json{{"text", fmt::format("The project's notes in Memory could not be written ({}); the release "
                                               "record is unaffected.",
                                               recorded.error().message)}});
    return;
  }
  // Only an explicit true counts, so notes that stayed the same, or an answer without this member,
  // add no event.
  if (json_member(*recorded, "changed") != Json(true)) return;
  record_job_event(*context.store, job.id, "notes",
                   Json{{"pageId", json_member(*recorded, "pageId")}, {"noteId", json_member(*recorded, "noteId")}});
}

void run_job_thread(const JobContext& context, const Job& job) {
  // The end is written before the notes, so an error in the notes finds a job that has already
  // ended.
  end_job_with(context, job, run_job(context, job));
  record_job_notes(context, job);
}

// An exception leaving a thread's function would end the whole process, so everything is caught
// here.
void run_job_thread_safely(const JobContext& context, const Job& job) {
  std::string failure;
  try {
    run_job_thread(context, job);
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "an unknown error";
  }
  runner_log_line(context.delivery_folder, fmt::format("{}: stopped on an unexpected error: {}", job_thread_name(job.id),
                                                       failure));
  // An error after the job's end was written (in its notes) leaves that end.
  auto current = get_job(*context.store, job.id);
  // Only a running or waiting job is overwritten. When the row cannot be read, the failed end is
  // still attempted.
  if (current && current->state != kJobRunning && current->state != kJobWaitingInput) return;
  log_unsaved(context.delivery_folder, job.id, "end",
              end_job(*context.store, job.id, kJobFailed,
                      fmt::format("The job stopped on an unexpected error ({}). Resume it to try again.", failure),
                      std::nullopt));
}

}  // namespace elvast::delivery
