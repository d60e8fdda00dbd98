/*
 * Alternates sleeps and rounds; a stop requested during a round is noticed no earlier than the
 * sleep after it.
 */
#include "threads/periodic_loop.h"

namespace elvast {

void run_periodically(Clock& clock, const Schedule& schedule, const std::stop_token& stop,
                      const std::function<bool()>& round) {
  if (!clock.sleep_unless_stopped(schedule.first_delay, stop)) return;
  while (round()) {
    if (!clock.sleep_unless_stopped(schedule.period, stop)) return;
  }
}

}  // namespace elvast
