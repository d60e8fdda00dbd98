#pragma once
// Host grants: the folders of this computer opened to direct work, each with
// the programs it may start there and whether native applications may open
// its files. Direct work happens only inside a granted folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "devices/store/device_rows.h"
#include "devices/store/devices_store.h"

namespace elvast::devices {

inline constexpr std::size_t kHostGrantLimit = 50;

// POST /elvast/api/compute/host/grants: grants a folder, or updates the
// grant of a folder already granted (under any form of its path), keeping
// its id and creation time. Every check comes before the first write.
std::expected<Json, ApiError> add_host_grant(DevicesStore& store, const Json& body);
// POST /elvast/api/compute/host/grants/<id>/remove: {removed: id}.
std::expected<Json, ApiError> remove_host_grant(DevicesStore& store, std::string_view grant_id);
// The oldest grant whose folder covers the folder; none when no grant does
// or the grants cannot be read.
std::optional<HostGrant> grant_for_folder(DevicesStore& store, const std::filesystem::path& folder);
// POST /elvast/api/compute/host/open: opens a path inside a grant that allows
// native applications; {opened: path}.
std::expected<Json, ApiError> open_granted_folder(DevicesStore& store, const Json& body);

// The grant record of every answer; `present` is looked at now.
Json host_grant_json(const HostGrant& grant);

// The canonical folder when it lies inside the grant's folder and is a
// folder: 409 "The granted folder is missing.", 403 "That folder is outside
// the granted folder.", 404 "That folder does not exist." or 400 "Choose a
// folder, not a file.".
std::expected<std::filesystem::path, ApiError> resolve_granted_folder(const std::filesystem::path& grant_folder,
                                                                      const std::filesystem::path& folder);

}  // namespace elvast::devices
