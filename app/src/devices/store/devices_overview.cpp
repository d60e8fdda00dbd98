/*
 * Builds the JSON answer that describes this computer, its sandboxes and the kept computers, and
 * lets a caller wait until the stored part of it changes. devices_overview asks the runtime once,
 * then reads the lists through device_rows, each read taking the connection lock for itself, and
 * assembles the pieces with the small builders above it. A failed read of the sandboxes, computers
 * or connections ends the whole overview with that error. The change tag comes from the database
 * alone.
 */
#include "devices/store/devices_overview.h"

#include <sys/utsname.h>

#include "core/try.h"
#include "db/db_change_tag.h"
#include "db/db_failure.h"
#include "devices/store/computers.h"
#include "devices/store/execution_targets.h"
#include "devices/store/sandbox_view.h"
#include "threads/change_wait.h"

namespace elvast::devices {
namespace {

// Used twice in the overview, as the host control note of this computer and among the general
// notes, so both places show the same text.
constexpr std::string_view kExecutionNote =
    "Direct work on this computer is its own permission level: you grant a folder and the programs allowed in it, "
    "and runs there are not isolated. A sandbox never falls back to it.";
constexpr std::string_view kDiscoveryReason =
    "Nearby discovery is not available on this computer yet. Keeping or connecting a computer never permits it to "
    "run anything.";

// Gives JSON null both when the runtime reported no object of facts and when the key is absent, so
// the platform fields are present in the answer either way.
Json platform_fact(const Json& facts, const char* key) {
  if (!facts.is_object()) return nullptr;
  auto found = facts.find(key);
  return found == facts.end() ? Json(nullptr) : *found;
}

std::string machine_architecture() {
  // Zeroed first and read only after uname succeeds; the machine name is copied into the returned
  // string because `names` is local.
  utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

Json this_computer_json(DevicesStore& store, const RuntimeAvailability& availability) {
  const Json& facts = availability.platform;
  // A failed grant read is shown as a count of 0 and does not fail the overview, unlike the reads
  // in devices_overview.
  const auto grants = list_host_grants(store);
  return Json{
      {"connections", Json::array({{{"method", "local"}, {"status", "connected"}}})},
      {"execution", target_availability(store, availability)},
      {"executionReason", nullptr},
      {"hostControl", {{"offered", true}, {"note", kExecutionNote}, {"grants", grants ? grants->size() : 0}}},
      {"id", store.identity().id},
      {"kind", "computer"},
      {"name", "This computer"},
      {"note",
       "The computer you are using. It offers two explicit choices: direct work as you in a folder you grant, and a "
       "sandbox, closed off from the rest of this computer. Each run names which one it used."},
      {"platform",
       {{"os", store.host().platform_name()},
        {"arch", machine_architecture()},
        {"edition", platform_fact(facts, "edition")},
        {"build", platform_fact(facts, "build")},
        {"memoryBytes", platform_fact(facts, "memoryBytes")}}},
      {"role", "local"},
  };
}

Json connection_methods_json() {
  Json methods = Json::array();
  for (const auto& method : kConnectionMethods) methods.push_back(Json{{"id", method.id}, {"label", method.label}});
  return methods;
}

}  // namespace

// Describes whatever record it is given, discarded ones included; leaving those out is up to the
// caller. Only the state "running" counts as connected, so a sandbox that is "starting" or
// "stopping" is shown as disconnected while `state` still carries the exact word.
Json sandbox_device_json(DevicesStore& store, const Sandbox& sandbox) {
  return Json{
      {"connections",
       Json::array({{{"method", "local"}, {"status", sandbox.state == "running" ? "connected" : "disconnected"}}})},
      {"filesKeptOnStop", true},
      {"id", sandbox.id},
      {"imageVersion", sandbox.image_version},
      {"kind", "sandbox"},
      {"name", sandbox.name},
      {"network", sandbox.network},
      {"ownership", {{"accountId", store.account_id()}}},
      {"parentId", store.identity().id},
      {"role", "sandbox"},
      {"state", sandbox.state},
  };
}

std::expected<Json, ApiError> devices_overview(DevicesStore& store, const Json& services) {
  // Taken once and handed on, so that the execution choices and the platform facts of this
  // computer come from the same answer of the runtime.
  const RuntimeAvailability availability = store.runtime().availability();
  const auto sandboxes = TRY(list_sandboxes(store));
  Json sandbox_devices = Json::array();
  for (const auto& sandbox : sandboxes) {
    // A discarded sandbox can still have its row, and list_sandboxes returns rows in every state,
    // so it is filtered out here. The newest-first order of the list is kept.
    if (sandbox.state != "discarded") sandbox_devices.push_back(sandbox_device_json(store, sandbox));
  }
  Json computer = this_computer_json(store, availability);
  Json computers = Json::array();
  for (const auto& kept : TRY(list_computers(store))) {
    // One query per kept computer, made after list_computers has released the lock. A computer
    // without a connection row gives an empty optional, which is passed on and is not an error.
    auto connection = TRY(read_remote_connection(store, kept.id));
    computers.push_back(computer_json(store, kept, connection));
  }
  return Json{
      {"computer", std::move(computer)},
      {"computers", std::move(computers)},
      {"connectionMethods", connection_methods_json()},
      {"devices", Json::array()},
      {"discovery", {{"available", false}, {"reason", kDiscoveryReason}}},
      {"kinds", kComputerKinds},
      {"local", true},
      {"notes",
       {{"discard",
         "Discarding a sandbox removes its private disk and every file on it. Stopping keeps those files. Discarding "
         "asks you to confirm."},
        {"devices",
         "Devices signed in to a workspace are listed in that workspace. This computer keeps no sign-in list of its "
         "own."},
        {"discovery", kDiscoveryReason},
        {"execution", kExecutionNote},
        {"inGuest", kChannelNotOpen},
        {"stop", "Stopping a sandbox keeps its files."}}},
      {"remote", {{"available", false}, {"reason", "not-available"}}},
      {"sandboxes", std::move(sandbox_devices)},
      {"services", services},
  };
}

std::expected<std::string, ApiError> devices_change_tag(DevicesStore& store) {
  return or_database_failure(store.with_connection([](DbConnection& connection) { return database_change_tag(connection); }));
}

// The tag is read afresh on each call of the lambda, under a lock held for that read only. Holding
// the lock across the wait would keep out the very writers whose change is waited for.
std::expected<std::string, ApiError> wait_for_devices_change(DevicesStore& store, std::string_view seen,
                                                             std::chrono::milliseconds longest,
                                                             const std::stop_token& stop) {
  return wait_for_change([&] { return devices_change_tag(store); }, seen, longest, stop, store.clock());
}

}  // namespace elvast::devices
