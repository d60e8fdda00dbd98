#pragma once
// The loop of a long-lived thread: a first delay, then rounds separated by a
// period measured from the end of one round to the start of the next, so a
// slow round delays the next one.
#include <chrono>
#include <functional>
#include <stop_token>

#include "threads/clock.h"

namespace elvast {

struct Schedule {
  std::chrono::milliseconds first_delay{0};
  std::chrono::milliseconds period{0};
};

// Sleeps the first delay, then runs rounds until `round` answers false or
// `stop` is requested, which also ends a sleep between rounds at once (a
// default token never stops).
void run_periodically(Clock& clock, const Schedule& schedule, const std::stop_token& stop,
                      const std::function<bool()>& round);

}  // namespace elvast
