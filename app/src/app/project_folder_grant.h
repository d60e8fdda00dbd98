#pragma once
// The grant that lets work started from conversations run in the profile's
// project work folder on this computer.
#include <expected>
#include <filesystem>
#include <memory>

#include "core/api_error.h"
#include "core/json.h"

namespace elvast {
namespace devices {
class DevicesStore;
}

// Creates `folder` with its missing parents (500 "The project folder could
// not be prepared (<why>)." when it cannot be), then grants it to claude,
// node and npm: the grant as the devices store answers it, or its refusal.
std::expected<Json, ApiError> grant_project_folder(const std::filesystem::path& folder, devices::DevicesStore& store);

}  // namespace elvast
