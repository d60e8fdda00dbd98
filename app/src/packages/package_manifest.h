#pragma once
// Package manifests: `package.json` at the top of a version folder names the
// package and version, the host API it was built for, every file with the
// SHA-256 of its content, and the exact versions of other packages it needs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "packages/package_registry.h"

namespace elvast::packages {

// A manifest lists 1 to this many files, each at most kMaxPackageFileBytes.
inline constexpr std::size_t kMaxPackageFiles = 200;
inline constexpr std::uintmax_t kMaxPackageFileBytes = 8 * 1024 * 1024;

// Reads packages/<id>/<version>/package.json and checks it against the
// folder's files and the registry's active versions: the id and version it
// names, the host API, every listed file's name, presence, size and digest,
// and its dependencies. Gives the manifest, or the first refusal (400 for a
// name that is not plain, 404 when not installed, 409 for the rest). Takes
// the registry's lock only for the dependency check. Changes nothing.
std::expected<Json, ApiError> load_package_manifest(PackageRegistry& registry, std::string_view id,
                                                    std::string_view version);

// The same, for a caller that holds the registry's lock: the dependencies
// are checked against the state it holds.
std::expected<Json, ApiError> load_package_manifest(const std::filesystem::path& root,
                                                    const PackageRegistryState& held_state, std::string_view id,
                                                    std::string_view version);

}  // namespace elvast::packages
