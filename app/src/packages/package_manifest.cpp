/*
 * Turns a version folder into its parsed manifest, or into the first refusal met. The checks run
 * in a fixed order: names, manifest text, identity, host API, file count, each listed file, and
 * the dependencies last. The folder checks use no registry state, so they can run without the
 * lock. The dependency check needs that state, hence two entry points: one takes the lock itself,
 * the other works on a state its caller already holds. TRY passes an error straight back to the
 * caller.
 */
#include "packages/package_manifest.h"

#include <fmt/format.h>

#include "core/json_file.h"
#include "core/json_reader.h"
#include "core/sha256.h"
#include "core/try.h"
#include "packages/package_names.h"

namespace elvast::packages {
namespace {

namespace fs = std::filesystem;

ApiError conflict(std::string message) { return api_error(409, message); }

// A non-negative integer, or 0 for anything else (missing, negative,
// fractional, not a number).
std::uint64_t declared_host_api(const Json& manifest) {
  auto found = manifest.find("hostApi");
  if (found == manifest.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // The same number can be stored as signed or unsigned, depending on how the JSON value was made,
  // so a signed 1 is accepted as well as an unsigned one.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::uint64_t>();
  // A value such as 1.0 is stored as floating point, fails both tests and ends here. The 0 can
  // never equal kHostApi, which is 1, so the caller refuses it.
  return 0;
}

bool names_text(const Json& manifest, std::string_view key, std::string_view expected) {
  auto found = manifest.find(key);
  // The type test must come before get_ref, which throws when the value is not a string.
  return found != manifest.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// One listed file: its name, presence, size and digest, in that order.
std::expected<void, ApiError> check_listed_file(const fs::path& folder, const std::string& path, const Json& digest) {
  if (!is_safe_package_path(path)) return std::unexpected(conflict(fmt::format("The package file name “{}” is not allowed.", path)));
  // Joining is only sound after the name check: with a leading "/" the join would drop the folder
  // and use the path alone.
  const fs::path file = folder / path;
  std::error_code error;
  // The size is known before the read, so an oversized file is never loaded.
  const auto size = fs::file_size(file, error);
  // Every error of the size query is reported as a missing file, not just true absence.
  if (error) return std::unexpected(conflict(fmt::format("The package file “{}” is missing.", path)));
  if (size > kMaxPackageFileBytes) {
    return std::unexpected(conflict(fmt::format("The package file “{}” is larger than 8 MiB.", path)));
  }
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::unexpected(conflict(fmt::format("The package file “{}” is missing.", path)));
  // The file can grow between the size query and the read, so the limit is applied again to the
  // bytes actually loaded.
  if (bytes->size() > kMaxPackageFileBytes) {
    return std::unexpected(conflict(fmt::format("The package file “{}” is larger than 8 MiB.", path)));
  }
  // The digest is compared as exact text, so the same hash in the other letter case does not
  // match. A value that is not a string is refused before get_ref could throw.
  if (!digest.is_string() || digest.get_ref<const std::string&>() != sha256_hex(*bytes)) {
    return std::unexpected(conflict(fmt::format("The package file “{}” does not match its recorded hash.", path)));
  }
  return {};
}

// Every check but the dependencies.
std::expected<Json, ApiError> check_version_folder(const fs::path& root, std::string_view id, std::string_view version) {
  if (!is_plain_package_id(id) || !is_plain_package_version(version)) {
    return std::unexpected(api_error(400, "Name the package and version plainly."));
  }
  const fs::path folder = root / std::string(id) / std::string(version);
  auto text = read_file_bytes(folder / "package.json");
  if (!text) return std::unexpected(api_error(404, "That package version is not installed."));
  auto manifest = read_json(*text);
  if (!manifest) return std::unexpected(conflict("The package manifest is not valid JSON."));
  // The manifest must agree with the folder it lies in, so a version folder copied under another
  // id or version name is refused.
  if (!manifest->is_object() || !names_text(*manifest, "id", id) || !names_text(*manifest, "version", version)) {
    return std::unexpected(conflict("The package manifest names another package or version."));
  }
  // Equality is required, not a minimum: a manifest for any other host API is refused, whether
  // lower or higher.
  if (auto host_api = declared_host_api(*manifest); host_api != static_cast<std::uint64_t>(kHostApi)) {
    return std::unexpected(conflict(fmt::format(
        "This package needs host API {}; this Elvast offers {}. Update Elvast for it.", host_api, kHostApi)));
  }
  auto files = manifest->find("files");
  if (files == manifest->end() || !files->is_object()) return std::unexpected(conflict("The package manifest lists no files."));
  // This also bounds the work of the loop below: 200 files of 8 MiB put at most 1600 MiB through
  // the hash.
  if (files->empty() || files->size() > kMaxPackageFiles) return std::unexpected(conflict("A package lists 1 to 200 files."));
  // Object members come in byte order of their names.
  for (const auto& [path, digest] : files->items()) TRY(check_listed_file(folder, path, digest));
  return std::move(*manifest);
}

// Each dependency must be active in exactly the required version (built-in
// versions count as active while nothing else is).
std::expected<void, ApiError> check_dependencies(const Json& manifest, const PackageRegistryState& state) {
  auto dependencies = manifest.find("dependencies");
  if (dependencies == manifest.end() || !dependencies->is_object()) return {};
  for (const auto& [dependency, wanted] : dependencies->items()) {
    // A requirement that is not text becomes "", which matches only when nothing is active for
    // that id. With the built-in chat 0.1.0 active, {"chat": 3} is refused.
    std::string required = wanted.is_string() ? wanted.get<std::string>() : std::string();
    std::string active = active_version(state, dependency);
    if (required != active) {
      return std::unexpected(conflict(fmt::format("This package needs {0} {1}; {0} {2} is active.", dependency, required, active)));
    }
  }
  return {};
}

bool has_dependencies(const Json& manifest) {
  auto dependencies = manifest.find("dependencies");
  return dependencies != manifest.end() && dependencies->is_object() && !dependencies->empty();
}

}  // namespace

std::expected<Json, ApiError> load_package_manifest(PackageRegistry& registry, std::string_view id,
                                                    std::string_view version) {
  Json manifest = TRY(check_version_folder(registry.root(), id, version));
  // Without dependencies the registry's lock is never taken. With them it is taken only now, after
  // all files have been read and hashed.
  if (has_dependencies(manifest)) {
    TRY(registry.with_state([&](const PackageRegistryState& state) { return check_dependencies(manifest, state); }));
  }
  return manifest;
}

std::expected<Json, ApiError> load_package_manifest(const fs::path& root, const PackageRegistryState& held_state,
                                                    std::string_view id, std::string_view version) {
  Json manifest = TRY(check_version_folder(root, id, version));
  // The check uses the passed state directly; going through with_state here would lock a
  // non-recursive mutex that the caller already holds.
  TRY(check_dependencies(manifest, held_state));
  return manifest;
}

}  // namespace elvast::packages
