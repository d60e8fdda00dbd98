#include "app/project_folder_grant.h"

#include <fmt/format.h>

#include "core/text.h"
#include "devices/store/host_grants.h"

namespace elvast {

std::expected<Json, ApiError> grant_project_folder(const std::filesystem::path& folder, devices::DevicesStore& store) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(api_error(500, fmt::format("The project folder could not be prepared ({}).", error.message())));
  // A path that is not valid Unicode is granted under its readable form.
  const Json request = {{"folder", to_valid_utf8(folder.string())},
                        {"programs", {"claude", "node", "npm"}},
                        {"note", "Work from conversations"}};
  return devices::add_host_grant(store, request);
}

}  // namespace elvast
