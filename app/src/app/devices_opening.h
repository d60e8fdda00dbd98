#pragma once
// Opening the runs in the windowed process: runs.sqlite beside the devices
// store, reaching Corvana's contribution folders, and the shared context of
// the Devices window's requests.
#include <expected>
#include <memory>
#include <string>

namespace elvast {

struct App;

// Needs the devices store; without it the runs stay closed and Devices tabs
// say Devices is not available. A run store that cannot be opened is the
// failure's sentence. `self` is App as its services reach it later.
std::expected<void, std::string> open_devices_runs(App& app, std::weak_ptr<App> self);

}  // namespace elvast
