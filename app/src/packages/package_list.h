#pragma once
// What the registry shows: the package list of GET /elvast/api/packages and
// of the server status, and the data files of active package versions.
#include <optional>
#include <string_view>

#include "core/json.h"
#include "packages/package_registry.h"

namespace elvast::packages {

// {hostApi, packages}: the built-in packages in their order, then every other
// package folder with a plain name, each with its active, built-in and
// known-good versions, its installed versions and its failure records.
// Unreadable folders and manifests count as empty; the list never fails.
Json list_packages(const PackageRegistry& registry);

// The parsed JSON of one file of the id's active installed version; none
// while the built-in version (or nothing) is active, or when the file cannot
// be read or parsed.
std::optional<Json> read_active_package_json(const PackageRegistry& registry, std::string_view id,
                                             std::string_view file_name);

}  // namespace elvast::packages
