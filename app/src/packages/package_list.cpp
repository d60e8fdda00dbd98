/*
 * Builds the JSON listing of packages and reads single data files of active installed versions.
 * The listing copies the registry state once, then walks the root's folders and each package's
 * version folders with no lock held, so the folders it sees can be newer than the state they are
 * paired with. A folder that cannot be opened adds nothing to the result. The single-file read
 * checks its names first, asks for the active version under the lock and touches the disk after
 * releasing it.
 */
#include "packages/package_list.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_file.h"
#include "core/json_member.h"
#include "core/text.h"
#include "packages/package_names.h"

namespace elvast::packages {
namespace {

namespace fs = std::filesystem;

// The built-in ids, then the root's other folders whose names are plain ids,
// in the order the folder listing gives them.
std::vector<std::string> listed_ids(const fs::path& root) {
  std::vector<std::string> ids;
  for (const auto& package : kBuiltinPackages) ids.emplace_back(package.id);
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return ids;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    // The search keeps an id from appearing twice: an installed "chat" folder is already covered
    // by the built-in entry added above.
    if (!is_plain_package_id(name) || std::ranges::find(ids, name) != ids.end()) continue;
    std::error_code kind_error;
    // A symbolic link to a folder counts as a folder here, and an entry whose kind cannot be
    // determined is left out.
    if (fs::is_directory(entry.path(), kind_error)) ids.push_back(std::move(name));
  }
  return ids;
}

// The version folders of the id that hold an entry named package.json, in
// byte order of their names.
std::vector<std::string> installed_versions(const fs::path& folder) {
  std::vector<std::string> versions;
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return versions;
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (!is_valid_utf8(name)) continue;
    std::error_code status_error;
    // The status is that of the entry itself, not of a link's target, so a package.json that is a
    // dangling link still counts as installed.
    if (fs::symlink_status(entry.path() / "package.json", status_error).type() == fs::file_type::not_found) continue;
    if (status_error) continue;
    versions.push_back(std::move(name));
  }
  // Byte order is not version order: "1.10.0" comes before "1.9.0".
  std::ranges::sort(versions);
  return versions;
}

Json installed_version_json(const fs::path& folder, const std::string& version, const std::string& active) {
  // A manifest that cannot be read or parsed becomes an empty object, so the version keeps its row
  // in the listing.
  Json manifest = read_json_file(folder / version / "package.json").value_or(Json::object());
  Json files = json_member(manifest, "files");
  return {{"version", version},
          {"name", json_member(manifest, "name")},
          {"kind", json_member(manifest, "kind")},
          {"hostApi", json_member(manifest, "hostApi")},
          {"files", files.is_object() ? files.size() : 0},
          {"active", version == active}};
}

Json package_summary(const fs::path& root, const PackageRegistryState& state, const std::string& id) {
  std::string active = active_version(state, id);
  Json installed = Json::array();
  for (const auto& version : installed_versions(root / id)) {
    installed.push_back(installed_version_json(root / id, version, active));
  }
  Json failed = Json::array();
  for (const auto& record : state.failed) {
    // Failure records are kept as read and may be any JSON value; value() throws on a non-object,
    // so the shape is tested first. A record without an id compares as null and matches no
    // package.
    if (record.is_object() && record.value("id", Json()) == id) failed.push_back(record);
  }
  auto bundled = builtin_version(id);
  auto known_good = state.known_good.find(id);
  return {{"id", id},
          {"bundled", bundled ? Json(std::string(*bundled)) : Json(nullptr)},
          {"active", active},
          {"installed", std::move(installed)},
          {"knownGood", known_good != state.known_good.end() ? Json(known_good->second) : Json(nullptr)},
          {"failed", std::move(failed)}};
}

}  // namespace

Json list_packages(const PackageRegistry& registry) {
  // The copy lets every disk read below run without the lock.
  const PackageRegistryState state = registry.snapshot();
  Json packages = Json::array();
  for (const auto& id : listed_ids(registry.root())) packages.push_back(package_summary(registry.root(), state, id));
  return {{"hostApi", kHostApi}, {"packages", std::move(packages)}};
}

std::optional<Json> read_active_package_json(const PackageRegistry& registry, std::string_view id,
                                             std::string_view file_name) {
  if (!is_plain_package_id(id) || !is_safe_package_path(file_name)) return std::nullopt;
  // The lambda returns its own string, so nothing refers to the state once the lock is released.
  const std::string version =
      registry.with_state([id](const PackageRegistryState& state) { return active_version(state, id); });
  // The state file is only ours to write, but a hand-edited one must not lead outside the registry.
  if (version == "bundled" || !is_plain_package_version(version)) return std::nullopt;
  return read_json_file(registry.root() / std::string(id) / version / std::string(file_name));
}

}  // namespace elvast::packages
