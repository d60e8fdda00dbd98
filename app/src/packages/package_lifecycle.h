#pragma once
// What the person and the pages do with packages: install a version from a
// folder, make a version active, go back to the version that worked before,
// and report a version that failed to mount. Installed versions are never
// changed in place; activation, rollback and failure reports change the
// registry's state and rewrite packages/state.json under one holding of its
// lock.
#include <expected>
#include <string_view>

#include "core/api_error.h"
#include "core/json.h"
#include "packages/package_registry.h"

namespace elvast::packages {

// A failure reason keeps at most this many characters.
inline constexpr std::size_t kMaxFailureReasonChars = 300;
// The state keeps the newest failure records up to this many.
inline constexpr std::size_t kMaxFailureRecords = 50;

// Copies the folder (package.json and every file it lists) into a staging
// folder, moves it to packages/<id>/<version> and validates it there, removing
// it again when validation refuses. Gives {id, installed: true, name, version}.
// The registry's state does not change: the version is installed, not active.
std::expected<Json, ApiError> install_package(PackageRegistry& registry, std::string_view source_folder);

// Makes a valid installed version active; the version it replaces becomes
// the known-good one. Gives {active: true, id, name, version}.
std::expected<Json, ApiError> activate_package(PackageRegistry& registry, std::string_view id, std::string_view version);

// Makes the known-good version active again when it is still valid, else the
// built-in one; the known-good entry is used up. Gives {active: true, id, version}.
std::expected<Json, ApiError> rollback_package(PackageRegistry& registry, std::string_view id);

// Records that a version failed; when it is the active one, the known-good
// version (else the built-in one) becomes active. Gives {id, version} with the
// version active afterwards.
std::expected<Json, ApiError> report_package_failure(PackageRegistry& registry, std::string_view id,
                                                     std::string_view version, std::string_view reason);

// The reason as stored: without control characters (C0, DEL and C1), cut to
// its first 300 characters.
std::string clean_failure_reason(std::string_view reason);

}  // namespace elvast::packages
