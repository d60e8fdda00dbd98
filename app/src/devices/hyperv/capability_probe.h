#pragma once
// Whether this computer can host Hyper-V sandboxes: the facts a read-only
// PowerShell script gathers, and the ordered reasons and setup steps derived
// from them. The probe enables, installs and registers nothing.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "devices/runtime/sandbox_runtime.h"

namespace elvast::devices {

inline constexpr std::string_view kChannelServiceId = "00004152-facb-11e6-bd58-64006a7986d3";
inline constexpr std::string_view kHypervImageVersion = "hyperv-0.1.0";

struct HostFacts {
  std::string edition;
  std::string build;
  bool hypervisor_present = false;
  bool firmware_virtualization = false;
  bool slat = false;
  bool vm_monitor = false;
  std::map<std::string, std::int64_t> features;
  std::optional<std::string> vmms;
  bool hyperv_administrator = false;
  bool administrator = false;
  bool module = false;
  bool channel_registered = false;
  std::int64_t memory_bytes = 0;
  std::int64_t logical_processors = 0;
  std::optional<std::int64_t> free_bytes;
};

// The facts of a probe answer; an answer of the wrong shape is all defaults.
HostFacts read_host_facts(const Json& answer);

// The availability record of the Hyper-V runtime for these facts.
RuntimeAvailability hyperv_availability(const HostFacts& facts, bool image_ready);

// The probe script's text.
std::string_view probe_script();

// Runs the probe script (40 seconds) and derives the record; never fails.
RuntimeAvailability probe_hyperv_host(const std::filesystem::path& images_folder,
                                      const std::filesystem::path& data_folder);

}  // namespace elvast::devices
