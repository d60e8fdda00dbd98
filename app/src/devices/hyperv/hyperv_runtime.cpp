/*
 * Carries out each sandbox operation as one PowerShell run and reduces its JSON answer to success,
 * a machine state or a guest endpoint. The machine operations pass through run_sandbox_script,
 * which refuses bad input before a process is started and hands values over as environment
 * variables. Availability is probed on demand and kept under a mutex; creating a machine consults
 * it first, and preparing an image discards it. Starting, stopping, removing and querying do not
 * ask for availability and rely on the script's own errors.
 */
#include "devices/hyperv/hyperv_runtime.h"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/text.h"
#include "devices/hyperv/capability_probe.h"
#include "devices/hyperv/hyperv_scripts.h"
#include "devices/hyperv/powershell_runner.h"
#include "devices/hyperv/sandbox_image.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Longer than the waits inside the scripts, so that a script can report its own timeout before the
// run is cut off: stopping waits at most 30 + 20 seconds and starting 60.
constexpr std::chrono::seconds kMachineScriptLimit{150};
// Twenty minutes, because preparing an image hashes the source disk, converts it and hashes the
// result.
constexpr std::chrono::seconds kPrepareLimit{1'200};

// A running machine's guest behind a Hyper-V socket. This system offers no
// Hyper-V sockets, so opening one is refused the way Windows refuses it.
class HypervEndpoint final : public GuestEndpoint {
 public:
  std::expected<std::shared_ptr<SandboxChannel>, ApiError> open_channel() override {
    return std::unexpected(api_error(503, "This computer refused a Hyper-V socket (Hyper-V sockets are not available on "
                                          "this system)."));
  }
};

// Covers the id alone: "abc" fails for its length. The machine's name is checked separately by the
// script prelude against its own pattern, so both must be well formed for an operation to run.
bool is_hex_id(std::string_view id) {
  return id.size() >= 8 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

class HypervBackend final : public SandboxRuntime {
 public:
  HypervBackend(fs::path sandboxes, fs::path images, fs::path data)
      : sandboxes_(std::move(sandboxes)), images_(std::move(images)), data_(std::move(data)) {}

  // The lock is held to read or store the record but not during the probe, which may take up to 40
  // seconds. Two callers that both find a stale record therefore both probe, and the one that
  // finishes last leaves its result.
  RuntimeAvailability availability() override {
    {
      std::lock_guard guard(cache_mutex_);
      const auto now = std::chrono::steady_clock::now();
      // The comparison is strict: a record 119 seconds old is returned, one of 120 seconds is
      // probed again.
      if (cached_ && (now < cached_->first || now - cached_->first < kAvailabilityKept)) return cached_->second;
    }
    RuntimeAvailability fresh = probe_hyperv_host(images_, data_);
    std::lock_guard guard(cache_mutex_);
    // The time is taken after the probe, so a slow probe does not use up part of the record's
    // lifetime.
    cached_ = std::pair{std::chrono::steady_clock::now(), fresh};
    return fresh;
  }

  // Availability may come from the kept record, so a change on the computer can take up to two
  // minutes to count here. When unavailable, the reasons are joined with single spaces into one
  // 503 message.
  std::expected<void, ApiError> create_machine(const SandboxMachine& machine) override {
    const RuntimeAvailability record = availability();
    if (!record.available) {
      std::string reasons;
      for (const auto& reason : record.reasons) reasons += (reasons.empty() ? "" : " ") + reason;
      return std::unexpected(api_error(503, reasons));
    }
    // An unknown word is a 400. "internet" passes this test but is then refused with a 503 by
    // run_sandbox_script.
    if (machine.network != "none" && machine.network != "internet") {
      return std::unexpected(api_error(400, "Choose internet or no network for the sandbox."));
    }
    return drop(run_sandbox_script("create", machine));
  }
  std::expected<void, ApiError> start_machine(const SandboxMachine& machine) override {
    return drop(run_sandbox_script("start", machine));
  }
  std::expected<void, ApiError> stop_machine(const SandboxMachine& machine) override {
    return drop(run_sandbox_script("stop", machine));
  }
  std::expected<void, ApiError> remove_machine(const SandboxMachine& machine) override {
    return drop(run_sandbox_script("remove", machine));
  }

  // A failed script is returned as an error and not as a state, while an answer without a state
  // text counts as absent. Saved is grouped with off and Paused with running; states in between,
  // such as Starting, become other.
  std::expected<MachineState, ApiError> machine_state(const SandboxMachine& machine) override {
    auto answer = run_sandbox_script("state", machine);
    if (!answer) return std::unexpected(answer.error());
    const auto state = answer->find("state");
    if (state == answer->end() || !state->is_string()) return MachineState::absent;
    const std::string text = *state;
    if (text == "Off" || text == "Saved") return MachineState::off;
    if (text == "Running" || text == "Paused") return MachineState::running;
    if (text == "Absent") return MachineState::absent;
    return MachineState::other;
  }

  // The size of the file on this computer, not the virtual size the guest sees. A file that is
  // missing or cannot be read gives 0.
  std::uint64_t disk_bytes(const SandboxMachine& machine) override {
    std::error_code error;
    const auto size = fs::file_size(machine.disk_path, error);
    return error ? 0 : size;
  }

  std::string disk_file_name() const override { return "disk.vhdx"; }

  // Success can carry a null pointer: it means the machine is not running, so callers must test
  // the pointer as well as the error.
  std::expected<std::shared_ptr<GuestEndpoint>, ApiError> guest_endpoint(const SandboxMachine& machine) override {
    auto answer = run_sandbox_script("state", machine);
    if (!answer) return std::unexpected(answer.error());
    // Stricter than machine_state: a paused machine counts as running there but gets no endpoint
    // here.
    if (answer->value("state", Json()) != "Running") return std::shared_ptr<GuestEndpoint>();
    const auto id = answer->find("id");
    if (id == answer->end() || !id->is_string()) {
      return std::unexpected(api_error(503, "Hyper-V did not name the machine, so its channel cannot be opened."));
    }
    if (!parse_hyperv_guid(id->get<std::string>())) {
      return std::unexpected(api_error(503, "The machine's id could not be read, so its channel cannot be opened."));
    }
    return std::make_shared<HypervEndpoint>();
  }

  std::expected<Json, ApiError> prepare_image(const fs::path& source) override {
    std::error_code error;
    // The status of the path itself is read without following a link, so a symbolic link named
    // disk.vhd is refused.
    const auto status = fs::symlink_status(source, error);
    if (error || !fs::is_regular_file(status) || source.filename() != "disk.vhd") {
      return std::unexpected(api_error(400, "Choose the built disk.vhd (with manifest.json beside it) that "
                                            "windows/tools/guest-image.mjs wrote."));
    }
    // This check does two jobs: it refuses a second preparation, and its disk path becomes the
    // script's target.
    const ImageCheck before = check_sandbox_image(images_);
    if (before.ready) return std::unexpected(api_error(409, "The sandbox image is already prepared on this computer."));
    auto answer = run_powershell(prepare_image_script(),
                                 {{"ELVAST_IMAGE_SOURCE", to_valid_utf8(source.string())},
                                  {"ELVAST_IMAGE_TARGET", to_valid_utf8(before.disk.string())},
                                  {"ELVAST_IMAGE_VERSION", std::string(kHypervImageVersion)},
                                  {"ELVAST_ROOT", to_valid_utf8(sandboxes_.string())}},
                                 kPrepareLimit);
    if (!answer) return std::unexpected(answer.error());
    {
      // The kept record may still list the image as missing. Without this reset, create_machine
      // could go on refusing for up to two minutes after a successful preparation.
      std::lock_guard guard(cache_mutex_);
      cached_.reset();
    }
    // The image is checked again, so "prepared" reports what the check finds on disk rather than
    // the mere fact that the script ended well.
    const ImageCheck after = check_sandbox_image(images_);
    return Json{{"version", kHypervImageVersion},
                {"prepared", after.ready},
                {"sha256", answer->value("sha256", Json())},
                {"sizeBytes", answer->value("sizeBytes", Json())},
                {"path", after.disk.string()}};
  }

 private:
  static std::expected<void, ApiError> drop(std::expected<Json, ApiError> answer) {
    if (!answer) return std::unexpected(answer.error());
    return {};
  }

  std::expected<Json, ApiError> run_sandbox_script(std::string_view operation, const SandboxMachine& machine) {
    // The refusal covers just start and create, so a machine recorded with networking can still be
    // queried, stopped and removed.
    if ((operation == "start" || operation == "create") && machine.network != "none") {
      return std::unexpected(api_error(503, "Networked local sandboxes are not available until their network isolation "
                                            "has been verified. Create a sandbox without networking."));
    }
    if (!is_hex_id(machine.id)) return std::unexpected(api_error(400, "That sandbox id is not valid."));
    const auto script = machine_script(operation);
    if (!script) return std::unexpected(api_error(500, "Unknown sandbox operation."));
    const std::string root = sandboxes_.string();
    const std::string disk = machine.disk_path.string();
    const std::string image = (images_ / kHypervImageVersion / "disk.vhdx").string();
    // Paths that are not valid UTF-8 are refused rather than altered, because an altered path
    // would name a different file.
    if (!is_valid_utf8(root) || !is_valid_utf8(disk) || !is_valid_utf8(image)) {
      return std::unexpected(api_error(400, "The sandbox folder has an unsupported name."));
    }
    ScriptEnvironment environment{{"ELVAST_VM", machine.name}, {"ELVAST_ROOT", root}, {"ELVAST_DISK", disk}};
    // The other scripts do not read these values. The memory and processor counts must stay inside
    // the limits the create script enforces, 512 MB to 16 GB and 1 to 16, and the network is
    // always "none" by this point.
    if (operation == "create") {
      environment.insert(environment.end(), {{"ELVAST_IMAGE", image}, {"ELVAST_MEMORY_MB", "2048"},
                                             {"ELVAST_VCPUS", "2"}, {"ELVAST_NETWORK", machine.network}});
    }
    // The prelude has to come first: the operation scripts use the $name, $root and helper
    // functions it defines.
    return run_powershell(fmt::format("{}\n{}", machine_script_prelude(), *script), environment, kMachineScriptLimit);
  }

  fs::path sandboxes_;
  fs::path images_;
  fs::path data_;
  std::mutex cache_mutex_;
  // The time of storing and the record, guarded by cache_mutex_. Empty before the first probe and
  // again after an image has been prepared.
  std::optional<std::pair<std::chrono::steady_clock::time_point, RuntimeAvailability>> cached_;
};

}  // namespace

// The digits are gathered group by group and then read in pairs, with no byte swapping:
// "00004152-facb-..." starts 00 00 41 52 fa cb. This differs from the memory layout of a Windows
// GUID, whose first three fields are little-endian.
std::optional<std::array<std::uint8_t, 16>> parse_hyperv_guid(std::string_view text) {
  std::string trimmed = trim_unicode(text);
  std::string_view view = trimmed;
  while (view.starts_with('{')) view.remove_prefix(1);
  while (view.ends_with('}')) view.remove_suffix(1);
  constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
  std::string digits;
  std::size_t group = 0;
  while (true) {
    const auto dash = view.find('-');
    const std::string_view part = view.substr(0, dash);
    // The group count must be tested first, because it keeps a sixth group from reading past the
    // end of kGroups.
    if (group == 5 || part.size() != kGroups[group] ||
        part.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
      return std::nullopt;
    }
    digits += part;
    ++group;
    if (dash == std::string_view::npos) break;
    view.remove_prefix(dash + 1);
  }
  // Catches text that ends early, such as "00004152-facb", where each group present had the right
  // length.
  if (group != 5) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  // The loop has proved that there are exactly 32 hex digits, so each pair exists and std::stoi
  // cannot throw.
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::shared_ptr<SandboxRuntime> new_hyperv_backend_settings(fs::path sandboxes_folder, fs::path images_folder,
                                                            fs::path data_folder) {
  return std::make_shared<HypervBackend>(std::move(sandboxes_folder), std::move(images_folder), std::move(data_folder));
}

}  // namespace elvast::devices
