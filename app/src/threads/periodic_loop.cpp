#include "threads/periodic_loop.h"

namespace elvast {

void run_periodically(Clock& clock, const Schedule& schedule, const std::atomic<bool>* stop,
                      const std::function<bool()>& round) {
  clock.sleep_for(schedule.first_delay);
  for (;;) {
    if (stop && stop->load()) return;
    if (!round()) return;
    clock.sleep_for(schedule.period);
  }
}

}  // namespace elvast
