/*
 * Gathers one sandbox's row, the runtime's figures, the newest events and the guest's own report
 * into a single JSON answer. The row is read first, since the rest depends on its id and state. A
 * guest that cannot be asked is no error: its fields become null and a sentence under
 * "unavailable" says why. The guest request and the session list both use the channel registry's
 * mutex, one after the other, so the two may reflect slightly different moments.
 */
#include "devices/store/sandbox_diagnostics.h"

#include <limits>
#include <string>

#include "core/timestamp.h"
#include "core/try.h"
#include "db/db_failure.h"
#include "db/db_query.h"
#include "devices/runtime/runtime_json.h"
#include "devices/store/device_rows.h"
#include "devices/store/sandbox_channels.h"
#include "devices/store/sandbox_recovery.h"
#include "devices/store/sandbox_view.h"

namespace elvast::devices {
namespace {

constexpr std::int64_t kActivityShown = 50;

std::expected<Json, ApiError> recent_activity(DevicesStore& store, std::string_view sandbox_id) {
  return store.with_connection([&](DbConnection& connection) {
    // Ordering by id gives the newest first even when several events share a timestamp; with more
    // than 50 events the oldest are left out.
    auto rows = query_rows(
        connection, "SELECT at, event FROM sandbox_events WHERE sandbox_id=?1 ORDER BY id DESC LIMIT ?2",
        [](const DbRow& row) -> DbResult<Json> {
          auto at = row.text(0);
          if (!at) return std::unexpected(at.error());
          auto event = row.text(1);
          if (!event) return std::unexpected(event.error());
          return Json{{"at", *at}, {"event", *event}};
        },
        sandbox_id, kActivityShown);
    // The lambda has two returns, so both spell out the same type for its result to be deduced.
    if (!rows) return std::expected<Json, ApiError>(std::unexpected(database_failure(rows.error())));
    return std::expected<Json, ApiError>(Json(std::move(*rows)));
  });
}

// Asks the guest for its report while the registry's lock is held, so the
// channel cannot be replaced or closed under the request.
std::optional<Json> guest_report(DevicesStore& store, std::string_view sandbox_id) {
  // The lock is held until the guest has answered, so other users of the registry wait for that
  // long.
  std::lock_guard guard(store.channels().mutex);
  auto found = store.channels().channels.find(sandbox_id);
  if (found == store.channels().channels.end()) return std::nullopt;
  const std::shared_ptr<SandboxChannel> channel = found->second;
  // No channel, an unusable one and a failed request all end in the same empty result, so the
  // caller has a single case to handle.
  if (!check_channel_alive(*channel)) return std::nullopt;
  auto reply = channel->request("INFO", {}, {});
  if (!reply) return std::nullopt;
  return guest_report_json(reply->payload);
}

}  // namespace

std::expected<Json, ApiError> sandbox_diagnostics(DevicesStore& store, std::string_view sandbox_id) {
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  const RuntimeAvailability availability = store.runtime().availability();
  // A discarded sandbox has no disk left, so it counts as 0 bytes and the runtime is not asked
  // about its machine.
  const std::uint64_t host_bytes =
      sandbox.state == "discarded" ? 0 : store.runtime().disk_bytes(sandbox_machine(store, sandbox));
  Json activity = TRY(recent_activity(store, sandbox.id));
  const std::optional<Json> guest = guest_report(store, sandbox.id);

  // Null stands for "not known" and stays apart from 0, which would claim an empty or a full disk.
  Json used = nullptr;
  Json free = nullptr;
  if (guest) {
    // The guest's figures are its own; a difference past the 64-bit range
    // saturates rather than wraps.
    std::int64_t difference = 0;
    const auto total = (*guest)["filesystemBytes"].get<std::int64_t>();
    const auto left = (*guest)["filesystemFreeBytes"].get<std::int64_t>();
    // A total of 100 with 30 free gives 70 used. The subtraction can overflow only when the signs
    // differ: the lowest 64-bit value minus 1 has a positive `left` and becomes the minimum, the
    // highest minus -1 becomes the maximum.
    if (__builtin_sub_overflow(total, left, &difference)) {
      difference = left > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    used = difference;
    free = (*guest)["filesystemFreeBytes"];
  }
  const SandboxNotes& notes = sandbox_notes(availability);
  // The same `guest` value decides both "guest" and its entry under "unavailable", so exactly one
  // of the two is null. The bytes used and free are the guest's view of its filesystem, while
  // hostAllocatedBytes is what the disk takes on this computer.
  return Json{
      {"activity", std::move(activity)},
      {"guest", guest ? *guest : Json(nullptr)},
      {"imageVersion", sandbox.image_version},
      {"isolation", availability.isolation},
      {"limits", runtime_limits_json(kSandboxLimits, availability.limits)},
      {"notes",
       {{"network", sandbox.network == "internet"
                        ? "Outbound internet only; this computer, its local network and private addresses are "
                          "denied at the virtual switch."
                        : notes.no_network},
        {"packages", notes.packages},
        {"persistent", notes.persistent},
        {"restart", notes.restart},
        {"discard",
         "Discarding a sandbox removes its private disk and every file on it. Stopping keeps those files. Discarding "
         "asks you to confirm."}}},
      {"observedAt", now_timestamp()},
      {"persistent",
       {{"path", "/home/sandbox"},
        {"guestUsedBytes", std::move(used)},
        {"guestFreeBytes", std::move(free)},
        {"hostAllocatedBytes", host_bytes}}},
      {"runtime", runtime_availability_json(availability)},
      {"sessions", sandbox_terminal_sessions(store, sandbox.id)},
      {"starts", sandbox.starts},
      {"state", sandbox.state},
      {"unavailable",
       {{"guest", guest ? Json(nullptr)
                        : Json("Guest details are read through the sandbox channel, which is not open for this "
                               "sandbox.")},
        {"guestCpu", "No guest CPU telemetry."},
        {"hostAllocatedBytes", notes.allocated}}},
  };
}

}  // namespace elvast::devices
