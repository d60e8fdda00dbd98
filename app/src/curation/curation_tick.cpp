/*
 * Decides at each tick whether a review is due, queues a run for the main agent and wakes the
 * runner. A tick passes a row of gates and returns at the first that fails: services present, main
 * agent known, signed in, schedule enabled, due time reached. The row is read anew each time, so a
 * changed schedule takes effect at the next tick. The loop and the thread at the end only repeat
 * that tick on a given clock.
 */
#include "curation/curation_tick.h"

#include <algorithm>

#include "core/json_member.h"
#include "core/try.h"
#include "curation/curation_run.h"
#include "curation/curation_schedule.h"
#include "threads/named_thread.h"
#include "threads/periodic_loop.h"

namespace elvast::curation {
namespace {

// Strict on purpose of type: a null status, a missing member or the text "true" all count as
// signed out.
bool signed_in(const Json& status) {
  if (!status.is_object()) return false;
  auto found = status.find("signedIn");
  return found != status.end() && found->is_boolean() && found->get<bool>();
}

// "schedule", or "catch-up" when the due time lies more than the interval
// plus five minutes in the past.
std::string_view trigger_for(const Json& schedule, std::int64_t now_ms) {
  const std::string* next_due = json_text_member(schedule, "nextDueAt");
  if (!next_due) return kScheduleTrigger;
  const Json every = schedule.value("everyMinutes", Json());
  // Any interval in the database is used as it stands, within what the arithmetic can hold.
  constexpr std::int64_t kLongest = std::int64_t{1} << 40;
  // The clamp keeps the negation below and the conversion to milliseconds within 64 bits: 2^40
  // minutes are about 6.6e16 ms.
  const std::int64_t minutes =
      every.is_number_integer() ? std::clamp(every.get<std::int64_t>(), -kLongest, kLongest) : kDefaultEveryMinutes;
  // With a 10 minute interval at 09:25 the threshold is 09:20 less 10 minutes, 09:10. A review due
  // at 09:10 is still "schedule"; one due any earlier is a catch-up.
  const std::string threshold = due_after_minutes(-minutes, now_ms - kCatchUpGraceMs);
  return *next_due < threshold ? kCatchUpTrigger : kScheduleTrigger;
}

std::optional<std::string> text_or_none(const Json& schedule, std::string_view key) {
  if (const std::string* text = json_text_member(schedule, key)) return *text;
  return std::nullopt;
}

void wake_runner(const CurationTickServices& services) {
  if (!services.runner_alive) return;
  if (!services.runner_alive() && services.start_runner) services.start_runner();
}

}  // namespace

void curation_schedule_tick(const CurationTickServices& services, std::int64_t now_ms) {
  if (!services.store || !services.main_agent_id || !services.chatgpt_status) return;
  auto curator = services.main_agent_id();
  if (!curator || !*curator) return;
  if (!signed_in(services.chatgpt_status())) return;
  // This read creates a missing row, due one interval from now, so the very first tick queues
  // nothing.
  auto schedule = get_curation_schedule(*services.store, now_ms);
  if (!schedule || !schedule->value("enabled", false)) return;
  // Timestamps of the one shared form order by time when compared as text.
  const std::string* next_due = json_text_member(*schedule, "nextDueAt");
  // A missing due time counts as due, and so does one equal to now.
  if (next_due && *next_due > timestamp_at(now_ms)) return;

  auto run = start_curation_run(*services.store, **curator, trigger_for(*schedule, now_ms),
                                text_or_none(*schedule, "model"), text_or_none(*schedule, "effort"), now_ms);
  if (!run) {
    if (run.error().status == kNothingNewStatus) {
      // Without the new due time the review would stay due, and each tick would ask again. Other
      // failures leave the due time alone and are retried that way.
      ignore_failure(postpone_curation_review(*services.store, now_ms),
                     "an unpostponed review is only tried again at the next tick");
    }
    return;
  }
  // Also reached when an earlier run of the same range is answered, so a stopped runner is woken
  // for it too.
  wake_runner(services);
}

void run_curation_scheduler(const CurationTickServices& services, Clock& clock, const std::stop_token& stop) {
  const std::chrono::milliseconds period = kCurationTickPeriod;
  run_periodically(clock, {period, period}, stop, [&services] {
    curation_schedule_tick(services);
    return true;
  });
}

std::expected<std::jthread, std::string> start_curation_scheduler(CurationTickServices services, Clock& clock) {
  // The thread's closure owns the services but only refers to the clock, which must outlive the
  // thread.
  return start_stoppable_thread(std::nullopt, [services = std::move(services), &clock](std::stop_token stop) {
    run_curation_scheduler(services, clock, stop);
  });
}

}  // namespace elvast::curation
