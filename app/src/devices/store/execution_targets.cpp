/*
 * Turns the current state of a device into JSON records of where work can run. computer_targets
 * sorts an id into one of three kinds, tried in order: this computer, a sandbox that is not
 * discarded, then a known remote computer. Each kind is answered in the same envelope of deviceId,
 * targets and reason. A known device that offers nothing is still a success, with an empty targets
 * array and a reason in words; errors are kept for unknown ids and failed reads.
 */
#include "devices/store/execution_targets.h"

#include <fmt/format.h>

#include "db/db_failure.h"
#include "db/db_query.h"
#include "devices/remote/remote_endpoint.h"
#include "devices/runtime/runtime_json.h"
#include "devices/store/host_overview.h"

namespace elvast::devices {
namespace {

// One availability flag drives the five lifecycle capabilities together, while terminal, files and
// run come from their own fields and can differ from it.
Json sandbox_target_json(DevicesStore& store, const RuntimeAvailability& availability) {
  const bool up = availability.available;
  // The joined text may be empty, and the record then carries null as its reason instead of an
  // empty string.
  const std::string reason = joined_reasons(availability);
  return Json{{"available", up},
              {"capabilities",
               {{"create", up},
                {"start", up},
                {"stop", up},
                {"restart", up},
                {"discard", up},
                {"terminal", availability.terminal},
                {"files", availability.files},
                {"run", availability.run}}},
              {"credentialInheritance", false},
              {"deviceId", store.identity().id},
              {"fixture", availability.fixture},
              {"id", store.identity().id + ":sandbox"},
              {"isolation", availability.isolation},
              {"kind", "isolated"},
              {"label", availability.label},
              {"limits", runtime_limits_json(kSandboxLimits, availability.limits)},
              {"provider", availability.provider},
              {"reason", reason.empty() ? Json(nullptr) : Json(reason)},
              {"reasons", availability.reasons},
              {"setup", availability.setup},
              {"shell", false},
              {"status", runtime_status(availability)}};
}

// The reason is taken as Json so that a caller can pass either null, when targets are offered, or
// a text.
Json device_targets(std::string_view device_id, Json targets, Json reason) {
  return Json{{"deviceId", device_id}, {"reason", std::move(reason)}, {"targets", std::move(targets)}};
}

}  // namespace

Json target_availability(DevicesStore& store, const RuntimeAvailability& availability) {
  return Json::array({host_overview(store), sandbox_target_json(store, availability)});
}

std::expected<Json, ApiError> computer_targets(DevicesStore& store, std::string_view device_id) {
  if (device_id == store.identity().id) {
    return device_targets(device_id, target_availability(store, store.runtime().availability()), nullptr);
  }
  // Sandboxes are looked up before computers so that a sandbox id gets an explanation, not a 404.
  // A discarded one does not match here and falls through to the computer lookup.
  auto sandbox = store.with_connection([&](DbConnection& connection) {
    return or_database_failure(query_optional(connection, "SELECT 1 FROM sandboxes WHERE id=?1 AND state!='discarded'",
                                              [](const DbRow& row) { return row.integer(0); }, device_id));
  });
  // Two layers are tested: the outer one is a failed query, the inner one whether a row was found.
  if (!sandbox) return std::unexpected(std::move(sandbox).error());
  if (*sandbox) {
    return device_targets(device_id, Json::array(),
                          "A sandbox is where work runs, not a device that runs work. Choose this computer.");
  }
  auto computer = read_computer(store, device_id);
  if (!computer) return std::unexpected(api_error(404, "That device is not known to this computer."));
  auto connection = read_remote_connection(store, device_id);
  if (!connection) return std::unexpected(std::move(connection).error());
  // The result wraps an optional, so a computer with no stored connection and one in another state
  // both reach the last return.
  if (*connection && (*connection)->state == "connected") {
    return device_targets(device_id, Json::array({remote_target_json(*computer, **connection)}), kRemoteSandboxReason);
  }
  return device_targets(device_id, Json::array(), kRemoteNotConnectedReason);
}

Json remote_target_json(const Computer& computer, const RemoteConnection& connection) {
  // The label is built from the checked endpoint, not from the raw stored fields.
  auto endpoint = check_remote_endpoint(connection.user, connection.host, connection.port);
  const std::string address = endpoint ? endpoint_label(*endpoint) : "";
  return Json{
      {"available", true},
      {"capabilities", {{"run", true}, {"terminal", false}, {"files", false}, {"sandbox", false}}},
      {"credentialInheritance", true},
      {"deviceId", computer.id},
      {"fixture", false},
      {"id", computer.id + ":direct"},
      {"isolation", fmt::format("None. Commands run on {} as {}, inside ~/.elvast/work; the folder goes there over SSH "
                                "and comes back.",
                                computer.name, address)},
      {"kind", "direct-remote"},
      {"label", fmt::format("Direct work on {}", computer.name)},
      {"platform", connection.platform ? Json(*connection.platform) : Json(nullptr)},
      {"programs", connection.programs},
      {"provider", "ssh"},
      {"reason", nullptr},
      {"reasons", Json::array()},
      {"sandboxReason", kRemoteSandboxReason},
      {"setup", Json::array()},
      {"shell", true},
      {"status", "available"},
  };
}

}  // namespace elvast::devices
