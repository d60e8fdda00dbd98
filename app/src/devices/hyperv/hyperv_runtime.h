#pragma once
// The Hyper-V implementation of the sandbox runtime: every machine step is
// a PowerShell script, the image lives under a fixed folder, and what this
// computer can offer comes from a read-only probe kept for two minutes. On a
// computer without Windows PowerShell the probe finds nothing and the
// runtime says so in its reasons.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "devices/runtime/sandbox_runtime.h"

namespace elvast::devices {

inline constexpr std::chrono::seconds kAvailabilityKept{120};

std::shared_ptr<SandboxRuntime> new_hyperv_backend_settings(std::filesystem::path sandboxes_folder,
                                                            std::filesystem::path images_folder,
                                                            std::filesystem::path data_folder);

// A Windows GUID text ("{...}" optional, either case) as its 16 bytes, in the
// order of its text.
std::optional<std::array<std::uint8_t, 16>> parse_hyperv_guid(std::string_view text);

}  // namespace elvast::devices
