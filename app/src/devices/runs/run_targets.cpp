/*
 * Builds the list of places a run can be sent to, from what the devices store knows at the moment
 * of the call. Local targets come first, then remote computers whose connection reads as
 * connected, and sandboxes go into a list of their own. A failed read of the computers, a
 * connection or the environments ends the whole call with that error, so a caller never gets a
 * partial list.
 */
#include "devices/runs/run_targets.h"

#include "core/try.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"
#include "devices/store/execution_targets.h"
#include "devices/store/sandbox_view.h"

namespace elvast::devices {
namespace {

Json copied(const Json& entry, std::string_view key) {
  const auto found = entry.find(key);
  return found == entry.end() ? Json() : *found;
}

// `ready` carries the `run` capability as it stands; it is null when the entry has no capabilities
// object or that object has no `run`.
Json sandbox_choice(const Json& entry) {
  const Json capabilities = copied(entry, "capabilities");
  return Json{{"id", copied(entry, "id")},
              {"name", copied(entry, "name")},
              {"state", copied(entry, "state")},
              {"ready", capabilities.is_object() ? copied(capabilities, "run") : Json()}};
}

}  // namespace

std::expected<Json, ApiError> list_run_targets(RunStore& store) {
  DevicesStore* devices = store.devices();
  if (!devices) return std::unexpected(api_error(503, "Devices on this computer is not available in this window."));
  Json targets = target_availability(*devices, devices->runtime().availability());
  for (const auto& computer : TRY(list_computers(*devices))) {
    const auto connection = TRY(read_remote_connection(*devices, computer.id));
    // A computer with no recorded connection, or one in another state, is left out without an
    // error.
    if (connection && connection->state == "connected") targets.push_back(remote_target_json(computer, *connection));
  }
  const Json environments = TRY(list_environments(*devices));
  Json sandboxes = Json::array();
  const Json listed = environments.is_object() ? copied(environments, "environments") : Json();
  if (listed.is_array()) {
    for (const auto& entry : listed) {
      if (entry.is_object() && copied(entry, "state") == "discarded") continue;
      if (entry.is_object()) sandboxes.push_back(sandbox_choice(entry));
    }
  }
  return Json{{"computerId", devices->identity().id}, {"sandboxes", std::move(sandboxes)}, {"targets", std::move(targets)}};
}

}  // namespace elvast::devices
