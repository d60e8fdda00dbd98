#pragma once
// The devices store's registry of open sandbox channels: opening a running
// sandbox's control channel, powering a sandbox off through it, and what the
// views read of it. How a channel talks to its guest is the runtime's.
#include <chrono>
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runtime/sandbox_channel.h"
#include "devices/runtime/sandbox_runtime.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

inline constexpr std::chrono::milliseconds kChannelRetryPause{500};

// Tries to open the channel until it answers or the deadline has passed,
// pausing between attempts. True once it answered and was registered
// (replacing any channel registered before), false when the runtime offers
// no channel into the machine. After the deadline: 503 "The sandbox started
// but its channel did not answer in time (<last error>)."
std::expected<bool, ApiError> open_control_channel(DevicesStore& store, std::string_view sandbox_id,
                                                   const SandboxMachine& machine, std::chrono::seconds deadline);

// The open channel of a running sandbox, opened again when it is missing or
// no longer usable (recorded as the sandbox event "Channel opened again.").
// 409 for a discarded sandbox or one that is not running; 503 when the
// channel cannot be opened.
std::expected<std::shared_ptr<SandboxChannel>, ApiError> ensure_sandbox_channel(DevicesStore& store,
                                                                                std::string_view sandbox_id);

// Takes the sandbox's channel out of the registry and powers the guest off
// through it with the reason; nothing happens when none is registered.
void power_off_sandbox(DevicesStore& store, std::string_view sandbox_id, std::string_view reason);

// Success while the channel is neither closed nor failed; otherwise 409 with
// the reason it was closed with, or "The sandbox stopped answering. Restart it
// to continue.".
std::expected<void, ApiError> check_channel_alive(const SandboxChannel& channel);

// True when an open channel is registered for the sandbox and is usable.
bool sandbox_channel_usable(DevicesStore& store, std::string_view sandbox_id);

// The terminal sessions of the sandbox's open channel; an empty list without one.
Json sandbox_terminal_sessions(DevicesStore& store, std::string_view sandbox_id);

}  // namespace elvast::devices
