#pragma once
// The sandbox state machine: creating, starting, stopping, restarting and
// discarding a sandbox. Each step records its progress in the sandbox's row
// and event log and asks the runtime to act on the machine; no database lock
// is held while the runtime works or the channel is awaited.
#include <array>
#include <chrono>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// How long a start waits for the new machine's channel to answer.
inline constexpr std::chrono::seconds kStartChannelDeadline{90};

// POST /elvast/api/compute/environments with `requestId`, and optionally
// `computerId`, `name` and `network`. A repeated request id answers the
// sandbox it made the first time.
std::expected<Json, ApiError> create_sandbox(DevicesStore& store, const Json& body);
// POST .../environments/<id>/start
std::expected<Json, ApiError> start_sandbox(DevicesStore& store, std::string_view sandbox_id);
// POST .../environments/<id>/stop passes "This sandbox was stopped."; the
// reason becomes the stopped sandbox's reason.
std::expected<Json, ApiError> stop_sandbox(DevicesStore& store, std::string_view sandbox_id, std::string_view reason);
// Stops every running sandbox as Stop does, when the program quits in order:
// what each holds is saved and its row says why it stopped. A sandbox left
// running would end with the program all the same, with only what its last
// save kept.
void stop_sandboxes_at_quit(DevicesStore& store);
// POST .../environments/<id>/restart: a stop when the sandbox is up, then a
// start; files are kept and processes are not resumed.
std::expected<Json, ApiError> restart_sandbox(DevicesStore& store, std::string_view sandbox_id);
// POST .../environments/<id>/discard with `confirmDiscard` true: deletes the
// machine and its private disk; the row stays.
std::expected<Json, ApiError> discard_sandbox(DevicesStore& store, std::string_view sandbox_id, const Json& body);

// Moves the sandbox to `to` only from one of the allowed states, recording
// the event when it did; whether a row changed.
std::expected<bool, ApiError> transition_sandbox_state(DevicesStore& store, std::string_view sandbox_id,
                                                       const std::array<std::string_view, 3>& allowed,
                                                       std::string_view to, std::string_view event);

}  // namespace elvast::devices
