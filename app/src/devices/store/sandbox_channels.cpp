/*
 * Keeps one control channel per sandbox id in a map on the store, guarded by the registry's mutex.
 * Opening polls the guest without holding that mutex and takes it only to swap the new channel in,
 * so a slow guest does not block readers of the registry. Callers that need a working channel go
 * through ensure_sandbox_channel, which reuses a usable one or opens another. Powering off, the
 * usability check and the session list work on the registered channel under the mutex.
 */
#include "devices/store/sandbox_channels.h"

#include <fmt/format.h>

#include "core/try.h"
#include "devices/store/device_rows.h"
#include "devices/store/sandbox_recovery.h"
#include "devices/store/sandbox_view.h"

namespace elvast::devices {
namespace {

// A channel can fail without having been closed, so both are checked.
bool usable(const SandboxChannel& channel) { return !channel.closed() && !channel.failure(); }

// A failed channel is opened again on its next use for as long as a guest
// still starting may take.
constexpr std::chrono::seconds kReopenDeadline{15};

// Returns a shared pointer, so the channel stays alive for the caller after the lock is released,
// even if the registry replaces it meanwhile.
std::shared_ptr<SandboxChannel> registered_channel(DevicesStore& store, std::string_view sandbox_id) {
  std::lock_guard guard(store.channels().mutex);
  const auto& channels = store.channels().channels;
  auto found = channels.find(sandbox_id);
  return found == channels.end() ? nullptr : found->second;
}

}  // namespace

std::expected<bool, ApiError> open_control_channel(DevicesStore& store, std::string_view sandbox_id,
                                                   const SandboxMachine& machine, std::chrono::seconds deadline) {
  auto endpoint = store.runtime().guest_endpoint(machine);
  if (!endpoint) return std::unexpected(std::move(endpoint).error());
  // An error above means the endpoint could not be had; a null endpoint means the runtime has no
  // way into the machine, which is not a failure.
  if (!*endpoint) return false;
  Clock& clock = store.clock();
  const auto start = clock.now();
  while (true) {
    auto channel = (*endpoint)->open_channel();
    if (channel && *channel) {
      std::shared_ptr<SandboxChannel> replaced;
      {
        std::lock_guard guard(store.channels().mutex);
        auto& slot = store.channels().channels[std::string(sandbox_id)];
        // The old channel is moved out instead of being overwritten, so its destructor does not
        // run while the mutex is held.
        replaced = std::exchange(slot, std::move(*channel));
      }
      return true;  // the replaced channel goes once the registry's lock is released
    }
    // An attempt can fail in two ways: with an error of its own, or with a null channel that needs
    // a sentence supplied here.
    const std::string last_error = channel ? "The sandbox did not open its channel." : channel.error().message;
    // The deadline is checked after an attempt, so even a deadline of zero tries once. With 15
    // seconds, a 500 ms pause and attempts that fail at once, tries fall at 0, 0.5 and so on up to
    // 15.0, 31 in all.
    if (clock.now() - start >= deadline) {
      return std::unexpected(
          api_error(503, fmt::format("The sandbox started but its channel did not answer in time ({}).", last_error)));
    }
    clock.sleep_for(kChannelRetryPause);
  }
}

std::expected<std::shared_ptr<SandboxChannel>, ApiError> ensure_sandbox_channel(DevicesStore& store,
                                                                                std::string_view sandbox_id) {
  auto sandbox = read_sandbox(store, sandbox_id);
  if (!sandbox) return std::unexpected(sandbox.error());
  if (sandbox->state == "discarded") return std::unexpected(api_error(409, "This sandbox was discarded."));
  if (sandbox->state != "running") {
    return std::unexpected(api_error(409, "Start this sandbox to browse its files, open a terminal or run work."));
  }
  if (auto channel = registered_channel(store, sandbox_id); channel && usable(*channel)) return channel;
  auto opened = open_control_channel(store, sandbox_id, sandbox_machine(store, *sandbox), kReopenDeadline);
  // open_control_channel reports only that it registered a channel, so the channel itself is
  // looked up again.
  auto channel = opened && *opened ? registered_channel(store, sandbox_id) : nullptr;
  if (!channel) {
    // When the runtime offers no channel there is no error to quote and the plain sentence stands;
    // otherwise the last error is added to it.
    return std::unexpected(api_error(
        503, opened ? std::string(kChannelNotOpen) : fmt::format("{} {}", kChannelNotOpen, opened.error().message)));
  }
  store.with_connection([&](DbConnection& connection) {
    ignore_failure(record_sandbox_event(connection, sandbox_id, "Channel opened again."),
                   "the channel is open whether or not its event is kept");
  });
  return channel;
}

void power_off_sandbox(DevicesStore& store, std::string_view sandbox_id, std::string_view reason) {
  std::lock_guard guard(store.channels().mutex);
  auto& channels = store.channels().channels;
  auto found = channels.find(sandbox_id);
  if (found == channels.end()) return;
  // The pointer is moved out before the entry is erased, because erasing invalidates `found` and
  // could destroy the channel that is about to be used.
  std::shared_ptr<SandboxChannel> channel = std::move(found->second);
  channels.erase(found);
  channel->power_off(reason);
}

std::expected<void, ApiError> check_channel_alive(const SandboxChannel& channel) {
  if (usable(channel)) return {};
  // The reason for closing is more exact, so it comes first; a channel that failed without one
  // gets the general sentence.
  if (auto reason = channel.closed_reason()) return std::unexpected(api_error(409, *reason));
  return std::unexpected(api_error(409, "The sandbox stopped answering. Restart it to continue."));
}

bool sandbox_channel_usable(DevicesStore& store, std::string_view sandbox_id) {
  std::lock_guard guard(store.channels().mutex);
  const auto& channels = store.channels().channels;
  auto found = channels.find(sandbox_id);
  return found != channels.end() && usable(*found->second);
}

Json sandbox_terminal_sessions(DevicesStore& store, std::string_view sandbox_id) {
  std::lock_guard guard(store.channels().mutex);
  const auto& channels = store.channels().channels;
  auto found = channels.find(sandbox_id);
  if (found == channels.end()) return Json::array();
  return found->second->terminal_sessions(sandbox_id);
}

}  // namespace elvast::devices
