/*
 * Brings rows left in the middle of something back in line with the machines after a program
 * restart. recover_sandboxes picks the sandboxes that were up or being discarded and asks the
 * runtime about each machine; outcome_of pairs the two states, and record_outcome writes the new
 * state, reason and event. A pair without an outcome leaves its row untouched.
 */
#include "devices/store/sandbox_recovery.h"

#include <optional>
#include <string_view>

#include "core/timestamp.h"
#include "db/db_failure.h"

namespace elvast::devices {
namespace {

struct Outcome {
  std::string_view state;
  // Without a value, as for a machine found running, the update clears the earlier reason.
  std::optional<std::string_view> reason;
  std::string_view event;
};

bool was_up(std::string_view state) { return state == "running" || state == "starting" || state == "stopping"; }

std::optional<Outcome> outcome_of(std::string_view state, MachineState machine) {
  if (was_up(state)) {
    switch (machine) {
      case MachineState::absent:
        return Outcome{"failed",
                       "The machine is missing. Its private disk is preserved; recreation is not available in this "
                       "release.",
                       "The machine was not found after Elvast restarted."};
      case MachineState::running:
        return Outcome{"running", std::nullopt, "Found running after Elvast restarted."};
      case MachineState::off:
        return Outcome{"stopped", "Elvast was closed while this sandbox was running; the machine is off.",
                       "Found stopped after Elvast restarted."};
      case MachineState::other:
        return std::nullopt;
    }
  }
  if (state != "discarding" || machine == MachineState::other) return std::nullopt;
  // An absent machine means the interrupted discard had got as far as deleting it.
  if (machine == MachineState::absent) {
    return Outcome{"discarded", "Sandbox discarded; its private disk was deleted.",
                   "Discard completed after Elvast restarted."};
  }
  return Outcome{"stopped", "Discarding did not finish; the sandbox is still here.",
                 "Discard interrupted; the sandbox is kept."};
}

std::expected<void, ApiError> record_outcome(DevicesStore& store, const Sandbox& sandbox, const Outcome& outcome) {
  return store.with_connection([&](DbConnection& connection) -> std::expected<void, ApiError> {
    // A sandbox still running keeps its stopped_at. For the others COALESCE keeps a time already
    // there and uses the present one only when there is none.
    auto updated = connection.execute(
        "UPDATE sandboxes SET state=?1, last_reason=?2, stopped_at=CASE WHEN ?1='running' THEN stopped_at ELSE "
        "COALESCE(stopped_at, ?3) END WHERE id=?4",
        outcome.state, outcome.reason, now_timestamp(), sandbox.id);
    if (!updated) return std::unexpected(database_failure(updated.error()));
    return record_sandbox_event(connection, sandbox.id, outcome.event);
  });
}

}  // namespace

// Name and disk path follow from the id, so a machine can be found again from its row alone: id
// "abc" gives "elvast-sandbox-abc".
SandboxMachine sandbox_machine(const DevicesStore& store, const Sandbox& sandbox) {
  return SandboxMachine{sandbox.id, "elvast-sandbox-" + sandbox.id,
                        store.sandboxes_folder() / sandbox.id / store.disk_file_name(), sandbox.network};
}

std::expected<void, ApiError> recover_sandboxes(DevicesStore& store) {
  auto sandboxes = list_sandboxes(store);
  if (!sandboxes) return std::unexpected(std::move(sandboxes).error());
  for (const auto& sandbox : *sandboxes) {
    if (!was_up(sandbox.state) && sandbox.state != "discarding") continue;
    auto machine = store.runtime().machine_state(sandbox_machine(store, sandbox));
    // A machine that cannot be queried is skipped so the others are still recovered, while a
    // failed write ends the loop with its error.
    if (!machine) continue;
    auto outcome = outcome_of(sandbox.state, *machine);
    if (!outcome) continue;
    if (auto recorded = record_outcome(store, sandbox, *outcome); !recorded) return recorded;
  }
  return {};
}

}  // namespace elvast::devices
