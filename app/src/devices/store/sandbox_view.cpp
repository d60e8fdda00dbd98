/*
 * Builds the JSON that describes sandboxes by joining three sources: the stored row, the runtime's
 * availability and the live channel. The single view and the list both ask the runtime for its
 * availability once, read their rows and pass each one through the same builder, so both answers
 * have the same shape. The notes are picked by whether the runtime is the test-mode one. Preparing
 * an image touches no row: it checks the request body and passes the path to the runtime.
 */
#include "devices/store/sandbox_view.h"

#include "core/json_member.h"
#include "core/text.h"
#include "core/try.h"
#include "devices/runtime/runtime_json.h"
#include "devices/store/sandbox_channels.h"
#include "devices/store/sandbox_recovery.h"
#include "devices/store/request_fields.h"

namespace elvast::devices {
namespace {

// Whether the sandbox has a network takes two yeses: the choice stored in its row and the
// runtime's present ability. A sandbox stored with another choice than "internet" stays
// unavailable even when the runtime offers a network.
Json network_json(const Sandbox& sandbox, const RuntimeAvailability& availability) {
  const bool internet = sandbox.network == "internet";
  // For an internet sandbox the reason is the runtime's own, null when it gives none; for the
  // others it is the fixed sentence, whatever the runtime says.
  Json reason = internet ? json_or_null(availability.network_reason)
                         : Json("This sandbox was created without a network adapter.");
  return Json{{"available", internet && availability.network_available},
              {"choice", sandbox.network},
              {"reason", std::move(reason)}};
}

// The states in which the view offers a discard. Starting, running, stopping and already discarded
// sandboxes all fall outside the list.
bool can_discard(std::string_view state) { return state == "created" || state == "stopped" || state == "failed"; }

}  // namespace

Json sandbox_view_json(DevicesStore& store, const Sandbox& sandbox, const RuntimeAvailability& availability) {
  const bool discarded = sandbox.state == "discarded";
  const bool running = sandbox.state == "running";
  const SandboxMachine machine = sandbox_machine(store, sandbox);
  // The runtime is not asked about the disk of a discarded sandbox; 0 is reported without a call.
  const std::uint64_t allocated = discarded ? 0 : store.runtime().disk_bytes(machine);
  // A stopped sandbox's reason already says what its stop could not save.
  const auto unsaved = running ? store.runtime().unsaved_files(machine) : std::nullopt;
  // The row must say running before the channel is looked up, so a channel still registered for a
  // stopped sandbox does not count as open.
  const bool channel = running && sandbox_channel_usable(store, sandbox.id);
  Json in_guest = nullptr;
  // Filled only for a running sandbox whose channel is unusable. The row's last reason goes first
  // as the more exact one, and the general sentence stands in when the row has none; in the other
  // cases the member stays null.
  if (running && !channel) in_guest = sandbox.last_reason ? *sandbox.last_reason : std::string(kChannelNotOpen);
  // Terminal, files and run each need the usable channel and the runtime's support: an open
  // channel with `run` off in the availability still gives run false. Restart and discard follow
  // from the row's state alone, so they stay on offer when the channel is down.
  return Json{
      {"id", sandbox.id},
      {"computerId", store.identity().id},
      {"name", sandbox.name},
      {"state", sandbox.state},
      {"imageVersion", sandbox.image_version},
      {"createdAt", sandbox.created_at},
      {"startedAt", json_or_null(sandbox.started_at)},
      {"stoppedAt", json_or_null(sandbox.stopped_at)},
      {"starts", sandbox.starts},
      {"reason", json_or_null(sandbox.last_reason)},
      {"running", running},
      {"network", network_json(sandbox, availability)},
      {"git",
       {{"paired", false},
        {"host", nullptr},
        {"reason", "Git identity inside a sandbox on this computer is not set up by this release."}}},
      {"persistent", {{"path", "/home/sandbox"}, {"sizeBytes", store.runtime().private_disk_bytes()}, {"allocatedBytes", allocated}}},
      {"unsavedFiles", json_or_null(unsaved)},
      {"sessions", sandbox_terminal_sessions(store, sandbox.id)},
      {"sessionLimit", 6},
      {"capabilities",
       {{"terminal", channel && availability.terminal},
        {"files", channel && availability.files},
        {"run", channel && availability.run},
        {"restart", !discarded},
        {"discard", can_discard(sandbox.state)}}},
      {"channel", channel},
      {"inGuest", std::move(in_guest)},
  };
}

// Both sets are static and made of literals, so the returned reference and its views stay valid
// after the availability passed in is gone.
const SandboxNotes& sandbox_notes(const RuntimeAvailability& availability) {
  static const SandboxNotes isolated{
      .persistent = "The sandbox's home folder survives stop and start; its temporary folder starts empty; its system "
                    "folders are this computer's own, read-only.",
      .restart = "Restarting keeps every file in the sandbox's private layer. It does not resume the processes of the "
                 "previous start.",
      .packages = "Software installed inside the sandbox's home stays in its private layer; its system folders are "
                  "this computer's own, read-only, so system packages cannot be installed in it.",
      .no_network = "No network adapter: nothing in this sandbox can reach anything.",
      .allocated = "Allocated bytes are what the sandbox's private layer holds: inside it while it runs, in its "
                   "folder on this computer while it is stopped."};
  static const SandboxNotes test_mode{
      .persistent = "A test-mode sandbox is a folder on this computer; its files survive stop and start.",
      .restart = "Restarting keeps every file in the sandbox's folder. Its terminal sessions start afresh.",
      .packages = "Nothing can be installed in a test-mode sandbox: its terminal is a simulated shell over a folder "
                  "of this computer and runs no program.",
      .no_network = "A test-mode sandbox runs no program, so nothing in it reaches any network.",
      .allocated = "Allocated bytes are the size of the sandbox's folder on this computer."};
  return availability.fixture ? test_mode : isolated;
}

// An id that cannot be read ends here with the error of the row read; the view itself has no
// failure to report.
std::expected<Json, ApiError> get_sandbox_view(DevicesStore& store, std::string_view sandbox_id) {
  const RuntimeAvailability availability = store.runtime().availability();
  const Sandbox sandbox = TRY(read_sandbox(store, sandbox_id));
  return sandbox_view_json(store, sandbox, availability);
}

// The one availability serves the rows, limits, notes and runtime part alike, so the parts of an
// answer cannot contradict each other about it. A failed row read fails the whole list.
std::expected<Json, ApiError> list_environments(DevicesStore& store) {
  const RuntimeAvailability availability = store.runtime().availability();
  const auto sandboxes = TRY(list_sandboxes(store));
  Json environments = Json::array();
  for (const auto& sandbox : sandboxes) environments.push_back(sandbox_view_json(store, sandbox, availability));
  // This note speaks of the runtime and not of one sandbox: the reach of an internet sandbox when
  // there is a network, otherwise the runtime's reason or a general sentence if it gave none.
  Json network_note = availability.network_available
                          ? Json("A sandbox with internet reaches the internet only: never this computer, its local "
                                 "network or any private address.")
                          : Json(availability.network_reason.value_or("This runtime offers no network."));
  return Json{{"environments", std::move(environments)},
              {"computerId", store.identity().id},
              {"limits", runtime_limits_json(kSandboxLimits, availability.limits)},
              {"imageVersion", availability.image_version},
              {"network", {{"available", availability.network_available}}},
              {"notes",
               {{"persistent", sandbox_notes(availability).persistent},
                {"restart", sandbox_notes(availability).restart},
                {"network", std::move(network_note)},
                {"inGuest", kChannelNotOpen}}},
              {"runtime", runtime_availability_json(availability)}};
}

std::expected<Json, ApiError> prepare_sandbox_image(DevicesStore& store, const Json& body) {
  if (!has_only_keys(body, {"source"})) return std::unexpected(api_error(400, "Provide only the supported fields."));
  // The image of this system is made from the computer's own folders, so a
  // source is optional; one that is named must be a full path.
  const Json* source = json_member(body, "source");
  // An explicit null counts the same as a missing source; a number or an object is refused.
  if (source && !source->is_string() && !source->is_null()) {
    return std::unexpected(api_error(400, "Give the full path of the built image, or none."));
  }
  // Trimming comes before the path check, so " /images/disk.vhd " passes as "/images/disk.vhd" and
  // a source of blanks becomes the empty path, which means no source.
  const std::string path = source && source->is_string() ? trim_unicode(source->get_ref<const std::string&>()) : "";
  if (!path.empty() && !path.starts_with('/')) {
    return std::unexpected(api_error(400, "Give the full path of the built image, or none."));
  }
  return store.runtime().prepare_image(path);
}

}  // namespace elvast::devices
