#pragma once
// The shared context of every Devices request, built once at start-up and
// read-only afterwards: the project folders offered to the Compute
// application, the local session, the devices and run stores, and where the
// hosted workspace's state is asked.
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "core/json.h"

namespace elvast {

namespace devices {
class DevicesStore;
class RunStore;
}  // namespace devices

struct DevicesServices {
  std::vector<std::filesystem::path> project_folders;
  Json session;
  std::shared_ptr<devices::DevicesStore> devices;
  std::shared_ptr<devices::RunStore> runs;
  // Never fails; may be called from several request threads at once.
  std::function<Json()> workspace_status;
  // Requested as the program ends: a page's look for changes, held open on a
  // request's thread with the stores that request holds, ends at once.
  std::stop_source ending;
};

using DevicesContext = DevicesServices;

}  // namespace elvast
