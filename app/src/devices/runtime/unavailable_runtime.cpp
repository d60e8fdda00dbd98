/*
 * Stands in as the sandbox runtime when none exists. Machine operations end in one shared refusal,
 * a 503 carrying the same sentence that the availability record lists as its reason. Two calls
 * still succeed: the disk size comes from the file system, and the guest endpoint is a null
 * pointer. The class holds no state, so calls from several threads need no lock.
 */
#include "devices/runtime/unavailable_runtime.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

namespace elvast::devices {
namespace {

// PRETTY_NAME of os-release, its quotes removed.
Json system_edition() {
  // A file that cannot be opened makes the first read fail, so the loop is skipped and the answer
  // is null.
  std::ifstream file("/etc/os-release");
  std::string line;
  while (std::getline(file, line)) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // The prefix is 12 characters long, so PRETTY_NAME="Example 1" leaves "Example 1" with its
    // quotes still on.
    std::string value = line.substr(12);
    // The length check keeps a lone quote from matching itself as both ends, which would make
    // size() - 2 wrap around.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return nullptr;
}

Json kernel_release() {
  utsname names{};
  if (::uname(&names) != 0) return nullptr;
  return std::string(names.release);
}

Json physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  // sysconf answers -1 for a value it cannot give; cast to unsigned, that would become a huge
  // number.
  if (pages <= 0 || page_size <= 0) return nullptr;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

class UnavailableRuntime final : public SandboxRuntime {
 public:
  RuntimeAvailability availability() override {
    // Flags not set below keep their false defaults, so nothing is offered.
    RuntimeAvailability record;
    record.provider = "none";
    record.label = "Sandbox";
    record.isolation = "No sandbox runtime is available on this computer, so nothing can run isolated here.";
    record.reasons = {std::string(kNoSandboxRuntimeReason)};
    record.network_reason = "Without a sandbox runtime there is no sandbox network.";
    record.platform = host_platform_facts();
    return record;
  }
  std::expected<void, ApiError> create_machine(const SandboxMachine&) override { return refused(); }
  std::expected<void, ApiError> start_machine(const SandboxMachine&) override { return refused(); }
  std::expected<void, ApiError> stop_machine(const SandboxMachine&) override { return refused(); }
  std::expected<void, ApiError> remove_machine(const SandboxMachine&) override { return refused(); }
  // Unknown rather than absent, so that rows left half way keep their state
  // until a runtime that can see the machines answers.
  std::expected<MachineState, ApiError> machine_state(const SandboxMachine&) override { return refused(); }
  std::uint64_t disk_bytes(const SandboxMachine& machine) override {
    std::error_code error;
    const auto size = std::filesystem::file_size(machine.disk_path, error);
    // On failure the returned size is the largest possible value, not 0, so the error decides.
    return error ? 0 : size;
  }
  std::string disk_file_name() const override { return "disk.img"; }
  std::expected<std::shared_ptr<GuestEndpoint>, ApiError> guest_endpoint(const SandboxMachine&) override {
    return nullptr;
  }
  std::expected<Json, ApiError> prepare_image(const std::filesystem::path&) override { return refused(); }

 private:
  // An unexpected value converts to any expected type with the same error, so one helper serves
  // every return type above.
  static std::unexpected<ApiError> refused() { return std::unexpected(api_error(503, kNoSandboxRuntimeReason)); }
};

}  // namespace

std::shared_ptr<SandboxRuntime> make_unavailable_sandbox_runtime() { return std::make_shared<UnavailableRuntime>(); }

Json host_platform_facts() {
  return Json{{"edition", system_edition()}, {"build", kernel_release()}, {"memoryBytes", physical_memory_bytes()}};
}

}  // namespace elvast::devices
