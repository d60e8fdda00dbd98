#pragma once
// The background thread that checks the feed without being asked: once
// shortly after set-up, then every six hours for as long as the windowed
// process runs. It only checks; what it finds reaches the person through
// the status.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "threads/clock.h"
#include "updates/update_manager.h"

namespace elvast {

inline constexpr std::chrono::seconds kUpdateCheckPeriod{21'600};

// The manager of the running App, or none once it is gone.
using UpdateManagerLookup = std::function<std::optional<UpdateManager>()>;

// The loop itself: sleeps the first delay, then checks until the App is
// gone or has no feed, sleeping the period from the end of each check.
void update_loop(Clock& clock, const UpdateManagerLookup& lookup, std::chrono::milliseconds first_delay);

// Starts the loop on an unnamed, detached thread; nobody joins it. Fails
// with the system's reason when the thread cannot be started.
std::expected<void, std::string> spawn_update_loop(UpdateManagerLookup lookup, std::chrono::milliseconds first_delay,
                                                   Clock& clock = system_clock());

}  // namespace elvast
