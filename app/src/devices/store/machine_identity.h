#pragma once
#include <expected>
#include <filesystem>

#include "core/api_error.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

// Keeps machine.json when its `id` is "machine_" and 24 hex digits (either
// case) and its `createdAt` a string, without rewriting it. Anything else (a
// missing, unreadable, damaged or invalid file) is replaced by a new identity
// without a message, so this computer's id changes with it. A failed write is
// a file_failure.
std::expected<MachineIdentity, ApiError> read_or_make_machine_identity(const std::filesystem::path& file);

}  // namespace elvast::devices
