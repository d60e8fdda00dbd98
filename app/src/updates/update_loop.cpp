/*
 * Repeats the feed check on a schedule, on a detached thread. The manager is looked up anew for
 * each round, so the loop holds none while it sleeps and notices when the App is gone.
 */
#include "updates/update_loop.h"

#include "core/try.h"
#include "threads/named_thread.h"
#include "threads/periodic_loop.h"
#include "updates/update_check.h"

namespace elvast {

void update_loop(Clock& clock, const UpdateManagerLookup& lookup, std::chrono::milliseconds first_delay) {
  const Schedule schedule{first_delay, kUpdateCheckPeriod};
  run_periodically(clock, schedule, {}, [&] {
    const auto manager = lookup();
    if (!manager || !manager->config().feed) return false;
    ignore_failure(check_for_update(*manager), "the check has written its outcome into the status already");
    return true;
  });
}

std::expected<void, std::string> spawn_update_loop(UpdateManagerLookup lookup, std::chrono::milliseconds first_delay,
                                                   Clock& clock) {
  // The thread owns its lookup but only refers to the clock, which must outlive it.
  return start_detached_thread(std::nullopt, [lookup = std::move(lookup), first_delay, &clock] {
    update_loop(clock, lookup, first_delay);
  });
}

}  // namespace elvast
