#include "devices/runtime/runtime_json.h"

namespace elvast::devices {
namespace {

Json optional_number(const std::optional<std::uint64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::string_view runtime_status(const RuntimeAvailability& availability) {
  if (availability.available) return "available";
  return availability.reasons.empty() ? "unavailable" : "setup-required";
}

std::string joined_reasons(const RuntimeAvailability& availability) {
  std::string joined;
  for (const auto& reason : availability.reasons) {
    if (!joined.empty()) joined += ' ';
    joined += reason;
  }
  return joined;
}

Json runtime_limits_json(const RuntimeLimits& limits) {
  return Json{{"vcpus", limits.vcpus},
              {"memoryMiB", limits.memory_mib},
              {"volumeBytes", limits.volume_bytes},
              {"uptimeSeconds", optional_number(limits.uptime_seconds)},
              {"idleSeconds", optional_number(limits.idle_seconds)},
              {"sessions", 0},
              {"scrollbackBytes", 0},
              {"sandboxesTotal", limits.sandboxes_total},
              {"runningSandboxes", limits.running_sandboxes}};
}

Json runtime_availability_json(const RuntimeAvailability& availability) {
  return Json{{"provider", availability.provider},
              {"label", availability.label},
              {"isolation", availability.isolation},
              {"available", availability.available},
              {"status", runtime_status(availability)},
              {"reasons", availability.reasons},
              {"setup", availability.setup},
              {"imageVersion", availability.image_version},
              {"limits", runtime_limits_json(kSandboxLimits)},
              {"network",
               {{"available", availability.network_available},
                {"reason", availability.network_reason ? Json(*availability.network_reason) : Json(nullptr)}}},
              {"fixture", availability.fixture},
              {"offers", {{"terminal", availability.terminal}, {"files", availability.files}, {"run", availability.run}}},
              {"platform", availability.platform}};
}

}  // namespace elvast::devices
