#pragma once
// The one interface through which sandboxes are made, started, stopped,
// discarded and inspected. Exactly one runtime exists per process (the
// bubblewrap runtime, or the fixture runtime in test mode); the devices store
// owns it and every operation may be called from any thread, so an
// implementation keeps whatever locks it needs inside itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "platform/job_limits.h"

namespace elvast::devices {

class SandboxChannel;

// What every runtime call is told about one sandbox's machine. Built afresh
// from the sandbox's row just before each call; the runtime only reads it.
struct SandboxMachine {
  std::string id;                   // the sandbox id, 32 lowercase hex digits
  std::string name;                 // "elvast-sandbox-<id>"
  std::filesystem::path disk_path;  // <sandboxes folder>/<id>/<disk file name>
  std::string network;              // "none" or "internet"
};

enum class MachineState {
  absent,   // no machine of that name, or an answer without a state
  off,      // off or saved
  running,  // running or paused
  other,    // anything else, such as a transition
};

// The limits every sandbox is bound by; the program has exactly one value.
struct RuntimeLimits {
  std::uint32_t vcpus = 2;
  std::uint64_t memory_mib = 2048;
  // A sandbox shares this computer's kernel, whose count of tasks it must not
  // exhaust; its processes and their threads together.
  std::uint32_t processes = 1024;
  std::uint64_t volume_bytes = 8ull << 30;
  std::optional<std::uint64_t> uptime_seconds;
  std::optional<std::uint64_t> idle_seconds;
  std::uint32_t sandboxes_total = 10;
  std::uint32_t running_sandboxes = 1;
};

inline constexpr RuntimeLimits kSandboxLimits{};

// What a sandbox's process tree is bounded by on this computer: its
// processes, its memory and the processor time of its vCPUs.
constexpr JobLimits sandbox_job_limits(const RuntimeLimits& limits = kSandboxLimits) {
  return JobLimits{.tasks = static_cast<int>(limits.processes), .memory_bytes = limits.memory_mib << 20,
                   .cpus = limits.vcpus};
}

// What the runtime can offer now, as its availability probe answers.
struct RuntimeAvailability {
  std::string provider;
  std::string label;
  std::string isolation;
  std::vector<std::string> reasons;  // why sandboxes cannot be used now
  std::vector<std::string> setup;    // steps that make the runtime usable
  std::string image_version;
  std::optional<std::string> network_reason;
  Json platform = Json::object();  // host facts, passed through unchanged
  // What of the sandbox limits holds for a sandbox started now; each limit
  // that does not, with the reason.
  JobLimitsReport limits;
  bool available = false;
  bool network_available = false;
  bool fixture = false;
  bool terminal = false;
  bool files = false;
  bool run = false;
};

// Where a running machine's guest agent listens. One call is one attempt to
// open the sandbox's control channel: connect, announce the control stream
// and prove the guest alive. The caller owns the endpoint and may try again.
class GuestEndpoint {
 public:
  virtual ~GuestEndpoint() = default;
  virtual std::expected<std::shared_ptr<SandboxChannel>, ApiError> open_channel() = 0;
};

class SandboxRuntime {
 public:
  virtual ~SandboxRuntime() = default;

  // Never fails: an unusable runtime is described by the record.
  virtual RuntimeAvailability availability() = 0;
  // Makes the machine with an empty private disk at the disk path. Refuses an
  // unavailable runtime (503) and a network word other than none or internet.
  virtual std::expected<void, ApiError> create_machine(const SandboxMachine& machine) = 0;
  virtual std::expected<void, ApiError> start_machine(const SandboxMachine& machine) = 0;
  virtual std::expected<void, ApiError> stop_machine(const SandboxMachine& machine) = 0;
  // On success the machine and its private disk are gone.
  virtual std::expected<void, ApiError> remove_machine(const SandboxMachine& machine) = 0;
  // Asked of the provider afresh on every call.
  virtual std::expected<MachineState, ApiError> machine_state(const SandboxMachine& machine) = 0;
  // The size of the file at the disk path; 0 when it is missing or unreadable.
  virtual std::uint64_t disk_bytes(const SandboxMachine& machine) = 0;
  // Why the machine's files are not all kept as they stood at its latest
  // save (the save failed, or left some out), in a sentence; none when they
  // are, or when the runtime keeps no files of its own.
  virtual std::optional<std::string> unsaved_files(const SandboxMachine&) { return std::nullopt; }
  // The size of each machine's private disk, as it is applied.
  virtual std::uint64_t private_disk_bytes() const { return kSandboxLimits.volume_bytes; }
  // The file name of a machine's disk, a constant of the runtime.
  virtual std::string disk_file_name() const = 0;
  // None (a null pointer) while the runtime offers no channel into the machine.
  virtual std::expected<std::shared_ptr<GuestEndpoint>, ApiError> guest_endpoint(const SandboxMachine& machine) = 0;
  // Prepares the sandbox image from a built image file; answers {version,
  // prepared, sha256, sizeBytes, path}.
  virtual std::expected<Json, ApiError> prepare_image(const std::filesystem::path& built_image) = 0;
};

}  // namespace elvast::devices
