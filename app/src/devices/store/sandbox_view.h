#pragma once
// The read side of the sandboxes beneath this computer: one sandbox's view,
// the environments list, and the preparation of the runtime's image.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/runtime/sandbox_runtime.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// A channel closes when the guest agent ends (the sandbox's programs killed
// from outside, say) as well as when the image is missing; the sentence says
// that a restart is the way back in either case.
inline constexpr std::string_view kChannelNotOpen =
    "Terminal, files and runs inside a sandbox go through its channel (a local socket to the guest agent inside "
    "it); this sandbox's channel is not open. Restarting the sandbox opens it again, once its image is prepared.";
// What the notes say of a sandbox's files and network, each true of the
// runtime that runs it: a test-mode sandbox is a folder of this computer whose
// terminal is a simulated shell, not an isolated tree of real programs.
struct SandboxNotes {
  std::string_view persistent;
  std::string_view restart;
  std::string_view packages;
  std::string_view no_network;
  std::string_view allocated;
};
const SandboxNotes& sandbox_notes(const RuntimeAvailability& availability);

// The view every sandbox route answers with, from the row as read and the
// availability the caller obtained. Never fails: an unreadable disk counts 0
// bytes and a missing channel only makes the channel unusable.
Json sandbox_view_json(DevicesStore& store, const Sandbox& sandbox, const RuntimeAvailability& availability);
// GET /elvast/api/compute/environments/<id>
std::expected<Json, ApiError> get_sandbox_view(DevicesStore& store, std::string_view sandbox_id);
// GET /elvast/api/compute/environments: every sandbox (newest first) with the
// runtime's availability, the limits and the notes; the runtime is asked once.
std::expected<Json, ApiError> list_environments(DevicesStore& store);
// POST /elvast/api/compute/environments/image/prepare with `source`, the full
// path of a built image; the runtime's answer as it comes.
std::expected<Json, ApiError> prepare_sandbox_image(DevicesStore& store, const Json& body);

}  // namespace elvast::devices
