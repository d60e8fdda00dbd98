/*
 * Carries sandboxes through their states: created, starting, running, stopping, stopped, failed,
 * discarding and discarded. Start, stop and discard first move the row to an in-between state,
 * then act on the machine through the runtime, then write the state that resulted along with an
 * event, so the row shows an operation under way. Create and start hold the store's lifecycle
 * lock, so the counts behind their limits cannot be passed by two calls at once. A busy mark
 * covers the part of start, stop and discard that touches the machine.
 */
#include "devices/store/sandbox_lifecycle.h"

#include <algorithm>

#include "core/timestamp.h"
#include "core/try.h"
#include "core/uuid.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "devices/runtime/runtime_json.h"
#include "devices/store/sandbox_channels.h"
#include "devices/store/sandbox_recovery.h"
#include "devices/store/sandbox_view.h"
#include "devices/store/request_fields.h"

namespace elvast::devices {
namespace {

constexpr std::string_view kChangingState = "This sandbox is already changing state. Try again in a moment.";
constexpr std::string_view kDiscardedSandbox = "This sandbox was discarded.";
// The states a start or a discard may leave from, and those a stop may.
constexpr std::array<std::string_view, 3> kSettled{"created", "stopped", "failed"};
// The in-between states are included because a start that could not be confirmed may leave the row
// at "starting", and a stop is the way on from there.
constexpr std::array<std::string_view, 3> kUp{"running", "starting", "stopping"};

// Holds a sandbox in the busy set for the length of one operation.
class BusyMark {
 public:
  // When the mark is refused, TRY returns before a BusyMark exists, so no destructor later
  // releases a mark this operation never took.
  static std::expected<BusyMark, ApiError> take(DevicesStore& store, std::string_view sandbox_id) {
    TRY(store.mark_sandbox_busy(sandbox_id));
    return BusyMark(store, sandbox_id);
  }
  // Emptying the source's pointer keeps its destructor from unmarking; otherwise the mark would
  // end as soon as take's result was moved to the caller.
  BusyMark(BusyMark&& other) noexcept : store_(std::exchange(other.store_, nullptr)), id_(std::move(other.id_)) {}
  BusyMark(const BusyMark&) = delete;
  ~BusyMark() {
    if (store_) store_->unmark_sandbox_busy(id_);
  }

 private:
  BusyMark(DevicesStore& store, std::string_view id) : store_(&store), id_(id) {}
  DevicesStore* store_;
  // An own copy, so the mark can be released whatever happens to the text the caller's view
  // pointed at.
  std::string id_;
};

// Only ASCII letters, digits and hyphens pass, so size in bytes equals length in characters; both
// 8 and 80 are allowed.
bool is_request_key(std::string_view key) {
  return key.size() >= 8 && key.size() <= 80 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
         });
}

std::expected<std::int64_t, ApiError> count(DevicesStore& store, std::string_view sql) {
  auto counted = store.with_connection([&](DbConnection& connection) {
    return or_database_failure(query_optional(connection, sql, [](const DbRow& row) { return row.integer(0); }));
  });
  if (!counted) return std::unexpected(std::move(counted).error());
  // A query that gives no row counts as 0.
  return counted->value_or(0);
}

// Runs statements and one event under one hold of the connection lock.
template <class Statements>
std::expected<void, ApiError> record(DevicesStore& store, std::string_view sandbox_id, std::string_view event,
                                     Statements statements) {
  // The event is written only once the statements succeeded, so a change the database refused
  // leaves no event behind. Only errors are looked at, not how many rows changed; where that
  // number matters, transition_sandbox_state is the one to use.
  return store.with_connection([&](DbConnection& connection) -> std::expected<void, ApiError> {
    if (auto done = statements(connection); !done) return std::unexpected(database_failure(done.error()));
    return record_sandbox_event(connection, sandbox_id, event);
  });
}

std::expected<void, ApiError> require_available(const RuntimeAvailability& availability) {
  if (availability.available) return {};
  return std::unexpected(api_error(503, joined_reasons(availability)));
}

// A create body after its checks: the name is trimmed or defaulted, and the network is "none" or
// "internet".
struct CreateRequest {
  std::string request_key;
  std::string name;
  std::string network;
};

std::expected<CreateRequest, ApiError> read_create_request(DevicesStore& store, const Json& body) {
  // This also refuses a body that is not an object, so the lookups below always work on one.
  if (!has_only_keys(body, {"name", "network", "requestId", "computerId"})) {
    return std::unexpected(api_error(400, "Provide only the supported fields."));
  }
  const Json* request = json_member(body, "requestId");
  if (!request || !request->is_string() || !is_request_key(request->get_ref<const std::string&>())) {
    return std::unexpected(api_error(400, "Provide a request ID between 8 and 80 letters, digits or hyphens."));
  }
  // The computer may be left out, but when it is given it must be this store's own id. Anything
  // else, including null or a number, gets the same 404.
  if (const Json* computer = json_member(body, "computerId");
      computer && !(computer->is_string() && computer->get_ref<const std::string&>() == store.identity().id)) {
    return std::unexpected(api_error(404, "Computer not found."));
  }
  auto name = TRY(read_short_name(json_member(body, "name"), "Sandbox", "sandbox"));
  CreateRequest create{request->get<std::string>(), std::move(name), "none"};
  // An absent or null network keeps the "none" set above, so a sandbox gets internet access only
  // when the request asks for it.
  if (const Json* network = json_member(body, "network"); network && !network->is_null()) {
    if (!network->is_string() || !is_network_choice(network->get_ref<const std::string&>())) {
      return std::unexpected(api_error(400, "Choose internet or no network for the sandbox."));
    }
    create.network = network->get<std::string>();
  }
  return create;
}

std::expected<void, ApiError> insert_sandbox(DevicesStore& store, const Sandbox& sandbox) {
  return record(store, sandbox.id, "Sandbox created with an empty private disk.", [&](DbConnection& connection) {
    return connection.execute(
        "INSERT INTO sandboxes (id, name, state, image_version, network, request_key, created_at, starts) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, 0)",
        sandbox.id, sandbox.name, sandbox.state, sandbox.image_version, sandbox.network, sandbox.request_key,
        sandbox.created_at);
  });
}

// Finds the sandbox an earlier request with this key made, in whatever state it is now, discarded
// included.
std::expected<std::optional<Sandbox>, ApiError> sandbox_of_request(DevicesStore& store, std::string_view key) {
  return store.with_connection([&](DbConnection& connection) {
    return or_database_failure(
        query_optional(connection, "SELECT * FROM sandboxes WHERE request_key=?1", sandbox_from_row, key));
  });
}

// The machine is up by now, so a channel that does not answer does not undo the start: the row
// still becomes running and the channel's error is kept as last_reason. ensure_sandbox_channel can
// open the channel later.
std::expected<void, ApiError> settle_started(DevicesStore& store, const Sandbox& sandbox) {
  auto channel = open_control_channel(store, sandbox.id, sandbox_machine(store, sandbox), kStartChannelDeadline);
  const std::optional<std::string> channel_error =
      channel ? std::nullopt : std::optional<std::string>(channel.error().message);
  // Three outcomes: an error, a channel that answered, and a runtime that has no channel to offer,
  // which is false and not an error.
  const std::string_view event = !channel ? "Sandbox running, but its channel did not answer."
                                 : *channel ? "Sandbox running; its channel answered. No workload was started."
                                            : "Sandbox running. This runtime offers no channel into it.";
  // The condition on 'starting' keeps this from overwriting a row that moved on while the channel
  // was awaited. Only here does `starts` go up, so failed starts are not counted.
  return record(store, sandbox.id, event, [&](DbConnection& connection) {
    return connection.execute(
        "UPDATE sandboxes SET state='running', started_at=?1, stopped_at=NULL, starts=starts+1, last_reason=?2 WHERE "
        "id=?3 AND state='starting'",
        now_timestamp(), channel_error, sandbox.id);
  });
}

// The start was refused or failed: the row follows what the machine is now.
std::expected<void, ApiError> settle_failed_start(DevicesStore& store, const Sandbox& sandbox, const ApiError& error) {
  auto machine = store.runtime().machine_state(sandbox_machine(store, sandbox));
  // "starting" is kept when the machine's state cannot be read or is none of those tested below.
  // start_sandbox counts such a row as active, so a machine that may be running still takes its
  // place. A machine that is absent or off gives "failed", from which a start can be tried again.
  std::string_view state = "starting";
  if (machine && (*machine == MachineState::absent || *machine == MachineState::off)) state = "failed";
  if (machine && *machine == MachineState::running) state = "running";
  TRY(record(store, sandbox.id,
             "Start was not confirmed; the private disk is preserved and active capacity remains reserved.",
             [&](DbConnection& connection) {
               return connection.execute(
                   "UPDATE sandboxes SET state=?1, last_reason=?2 WHERE id=?3 AND state='starting'", state,
                   error.message, sandbox.id);
             }));
  // The caller gets the error of the start itself, even though recording its outcome succeeded.
  return std::unexpected(error);
}

std::expected<void, ApiError> perform_sandbox_start(DevicesStore& store, const Sandbox& sandbox) {
  // The row is claimed before the machine is touched. The update applies only to a settled state,
  // so if the row changed after the caller read it, `moved` is false and the runtime is not
  // called.
  const bool moved = TRY(transition_sandbox_state(store, sandbox.id, kSettled, "starting", "Start requested."));
  if (!moved) {
    return std::unexpected(api_error(409, "This sandbox is already starting."));
  }
  auto started = store.runtime().start_machine(sandbox_machine(store, sandbox));
  if (!started) return settle_failed_start(store, sandbox, started.error());
  return settle_started(store, sandbox);
}

// Moves the row to "discarding", removes the machine with its disk, then records either the
// discard or the return to the former state. The row itself is kept.
std::expected<void, ApiError> perform_sandbox_discard(DevicesStore& store, const Sandbox& sandbox) {
  const bool moved = TRY(transition_sandbox_state(store, sandbox.id, kSettled, "discarding", "Discard requested."));
  if (!moved) {
    return std::unexpected(api_error(409, "This sandbox is already changing state."));
  }
  // A channel still registered is taken out first, so nothing goes on using a machine whose disk
  // is being deleted.
  power_off_sandbox(store, sandbox.id, "The sandbox was discarded.");
  auto removed = store.runtime().remove_machine(sandbox_machine(store, sandbox));
  if (removed) {
    // COALESCE keeps the time of an earlier stop; a sandbox that has none gets the time of the
    // discard.
    return record(store, sandbox.id, "Sandbox discarded; its private disk was deleted.", [&](DbConnection& connection) {
      return connection.execute(
          "UPDATE sandboxes SET state='discarded', stopped_at=COALESCE(stopped_at, ?1), last_reason='Sandbox "
          "discarded; its private disk was deleted.' WHERE id=?2",
          now_timestamp(), sandbox.id);
    });
  }
  // `sandbox` was read before the transition, so its state is the one to return to: a stopped
  // sandbox goes from "discarding" back to "stopped" and can be discarded again.
  TRY(record(store, sandbox.id, "Discard failed; the sandbox is kept.", [&](DbConnection& connection) {
    return connection.execute("UPDATE sandboxes SET state=?1, last_reason=?2 WHERE id=?3 AND state='discarding'",
                              sandbox.state, "Discard failed: " + removed.error().message, sandbox.id);
  }));
  return std::unexpected(removed.error());
}

}  // namespace

// Checks and changes the state in a single UPDATE, so of two callers leaving the same state only
// one gets true, provided the target is not itself among the allowed states.
std::expected<bool, ApiError> transition_sandbox_state(DevicesStore& store, std::string_view sandbox_id,
                                                       const std::array<std::string_view, 3>& allowed,
                                                       std::string_view to, std::string_view event) {
  return store.with_connection([&](DbConnection& connection) -> std::expected<bool, ApiError> {
    // The plain `?` marks continue after ?3 and take the three allowed states. The nullptr clears
    // last_reason, so an old failure does not stay beside the new state.
    auto changed = connection.execute("UPDATE sandboxes SET state=?1, last_reason=?2 WHERE id=?3 AND state IN (?,?,?)",
                                      to, nullptr, sandbox_id, allowed[0], allowed[1], allowed[2]);
    if (!changed) return std::unexpected(database_failure(changed.error()));
    // No row matched: the id is unknown or its state is not among those allowed. No event is
    // written, since nothing happened.
    if (*changed == 0) return false;
    TRY(record_sandbox_event(connection, sandbox_id, event));
    return true;
  });
}

// The machine is created before the row is inserted, so a row never stands for a machine the
// runtime refused to make.
std::expected<Json, ApiError> create_sandbox(DevicesStore& store, const Json& body) {
  // Held to the end, so the lookup by request key, the count and the insert act as one step
  // against other creates.
  std::lock_guard lifecycle(store.lifecycle_lock());
  const CreateRequest request = TRY(read_create_request(store, body));
  // A repeated request gets the sandbox made the first time, whatever name or network it now asks
  // for. This comes before the availability and limit checks, so a retry is answered even when a
  // new sandbox would be refused.
  if (auto made = TRY(sandbox_of_request(store, request.request_key))) {
    return sandbox_view_json(store, *made, store.runtime().availability());
  }
  const RuntimeAvailability availability = store.runtime().availability();
  TRY(require_available(availability));
  if (request.network == "internet" && !availability.network_available) {
    return std::unexpected(api_error(503, availability.network_reason.value_or("This runtime has no network access.")));
  }
  // Discarded rows stay in the table but do not count. The 10 in the message is written out, so it
  // has to be kept in step with sandboxes_total.
  if (TRY(count(store, "SELECT count(*) FROM sandboxes WHERE state!='discarded'")) >=
      static_cast<std::int64_t>(kSandboxLimits.sandboxes_total)) {
    return std::unexpected(
        api_error(409, "This computer keeps 10 sandboxes. Discard one before creating another."));
  }
  Sandbox sandbox;
  sandbox.id = new_uuid_simple();
  sandbox.name = request.name;
  sandbox.state = "created";
  sandbox.image_version = availability.image_version;
  sandbox.network = request.network;
  sandbox.request_key = request.request_key;
  sandbox.created_at = now_timestamp();
  const SandboxMachine machine = sandbox_machine(store, sandbox);
  TRY(store.runtime().create_machine(machine));
  if (auto inserted = insert_sandbox(store, sandbox); !inserted) {
    // Nothing of a failed create stays behind, as far as the runtime allows.
    ignore_failure(store.runtime().remove_machine(machine),
                   "the refused insert is the failure reported; a machine left behind is listed by the runtime");
    return std::unexpected(std::move(inserted).error());
  }
  return get_sandbox_view(store, sandbox.id);
}

// Starting a sandbox that is already running succeeds and changes nothing.
std::expected<Json, ApiError> start_sandbox(DevicesStore& store, std::string_view sandbox_id) {
  std::lock_guard lifecycle(store.lifecycle_lock());
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  if (sandbox.state == "running") return get_sandbox_view(store, sandbox.id);
  if (sandbox.state == "discarded") return std::unexpected(api_error(409, kDiscardedSandbox));
  if (sandbox.state != "created" && sandbox.state != "stopped" && sandbox.state != "failed") {
    return std::unexpected(api_error(409, kChangingState));
  }
  TRY(require_available(store.runtime().availability()));
  // Sandboxes that are starting or stopping count too, since their machines may still hold
  // resources. This sandbox is not among them, as its state was just found to be settled.
  if (TRY(count(store, "SELECT count(*) FROM sandboxes WHERE state IN ('starting','running','stopping')")) >=
      static_cast<std::int64_t>(kSandboxLimits.running_sandboxes)) {
    return std::unexpected(api_error(409, "This computer runs 1 sandbox at a time. Stop the other one first."));
  }
  {
    // The mark lasts until the closing brace, so it is released before the view is read, and also
    // when the start fails.
    const BusyMark busy = TRY(BusyMark::take(store, sandbox.id));
    TRY(perform_sandbox_start(store, sandbox));
  }
  return get_sandbox_view(store, sandbox.id);
}

// Takes no lifecycle lock, so a stop does not wait for a create or a start of another sandbox; the
// busy mark covers this one.
std::expected<Json, ApiError> stop_sandbox(DevicesStore& store, std::string_view sandbox_id, std::string_view reason) {
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  const std::string& state = sandbox.state;
  // Nothing is running in these states, so the stop succeeds as it is and the given reason is not
  // recorded.
  if (state == "failed" || state == "created" || state == "stopped" || state == "discarded") {
    return get_sandbox_view(store, sandbox.id);
  }
  if (state == "discarding") return std::unexpected(api_error(409, "This sandbox is being discarded."));
  {
    const BusyMark busy = TRY(BusyMark::take(store, sandbox.id));
    TRY(transition_sandbox_state(store, sandbox.id, kUp, "stopping", "Stop requested."));
    // The runtime keeps the files as they stand before anything in the
    // sandbox is told to end: a shell told first wrote its history into them,
    // or not, as the moment fell. A stop it refuses leaves the sandbox
    // running with its channel and terminals; one whose files could not all
    // be saved stops all the same, and says what was not kept.
    const SandboxMachine machine = sandbox_machine(store, sandbox);
    auto stopped = store.runtime().stop_machine(machine);
    if (stopped) {
      power_off_sandbox(store, sandbox.id, "The sandbox was stopped.");
      // Asked only after the stop, since that is when the runtime saves the files. When something
      // was not kept, that note takes the place of the caller's reason in last_reason, so the loss
      // stays visible on the sandbox.
      const auto unsaved = store.runtime().unsaved_files(machine);
      const std::string event = unsaved ? "Sandbox stopped; processes ended. " + *unsaved
                                        : std::string("Sandbox stopped. Files are preserved; processes ended.");
      TRY(record(store, sandbox.id, event, [&](DbConnection& db) {
        return db.execute("UPDATE sandboxes SET state='stopped', stopped_at=?1, last_reason=?2 WHERE id=?3",
                          now_timestamp(), unsaved ? *unsaved : std::string(reason), sandbox.id);
      }));
    } else {
      TRY(record(store, sandbox.id, "Stop failed; the sandbox is still running.", [&](DbConnection& db) {
        return db.execute("UPDATE sandboxes SET state='running', last_reason=?1 WHERE id=?2",
                          "Stop failed: " + stopped.error().message, sandbox.id);
      }));
      return std::unexpected(stopped.error());
    }
  }
  return get_sandbox_view(store, sandbox.id);
}

// Stops the running sandboxes one after another; a stop that fails does not keep the next from
// being tried. If the list cannot be read, nothing is stopped.
void stop_sandboxes_at_quit(DevicesStore& store) {
  auto sandboxes = list_sandboxes(store);
  if (!sandboxes) return;
  for (const auto& sandbox : *sandboxes) {
    if (sandbox.state != "running") continue;
    ignore_failure(stop_sandbox(store, sandbox.id, "Elvast quit, so this sandbox was stopped."),
                   "the program ends either way; a stop it refused is recorded on the sandbox");
  }
}

// Joins a full stop and a full start. The lifecycle lock is not taken here, because start_sandbox
// takes it itself.
std::expected<Json, ApiError> restart_sandbox(DevicesStore& store, std::string_view sandbox_id) {
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  const std::string& state = sandbox.state;
  if (state == "running" || state == "starting" || state == "stopping") {
    // A stop that fails ends the restart here, so no start is attempted on a machine that is still
    // running.
    TRY(stop_sandbox(store, sandbox.id, "Restarting this sandbox."));
  } else if (state == "discarded") {
    return std::unexpected(api_error(409, kDiscardedSandbox));
  }
  TRY(store.with_connection([&](DbConnection& connection) {
    return record_sandbox_event(connection, sandbox.id,
                                "Restart requested; files are preserved and processes are not resumed.");
  }));
  // start_sandbox reads the row afresh; `sandbox` here still holds the state from before the stop.
  return start_sandbox(store, sandbox.id);
}

// The checks run in a fixed order: unknown fields, then a sandbox already discarded, which
// succeeds without confirmation, then the state, then the confirmation. A running sandbox is
// therefore told to stop first, whether or not the discard was confirmed.
std::expected<Json, ApiError> discard_sandbox(DevicesStore& store, std::string_view sandbox_id, const Json& body) {
  if (!has_only_keys(body, {"confirmDiscard"})) return std::unexpected(api_error(400, "Provide only the supported fields."));
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  if (sandbox.state == "discarded") return get_sandbox_view(store, sandbox.id);
  if (sandbox.state != "created" && sandbox.state != "stopped" && sandbox.state != "failed") {
    return std::unexpected(api_error(409, "Stop this sandbox before discarding it."));
  }
  const Json* confirm = json_member(body, "confirmDiscard");
  // Only the JSON value true confirms; the text "true", the number 1 and a missing field are all
  // refused.
  if (!confirm || !confirm->is_boolean() || !confirm->get<bool>()) {
    return std::unexpected(api_error(409,
                                     "Discarding deletes this sandbox\u2019s private disk and every file on it. Confirm "
                                     "explicitly to continue."));
  }
  {
    const BusyMark busy = TRY(BusyMark::take(store, sandbox.id));
    TRY(perform_sandbox_discard(store, sandbox));
  }
  return get_sandbox_view(store, sandbox.id);
}

}  // namespace elvast::devices
