/*
 * Installs, activates, rolls back and reports package versions. An install reads the manifest,
 * copies the listed files into a staging folder, renames that into place and validates the result,
 * all while holding the install lock of the id. The other three calls change the active,
 * known-good and failed entries inside with_state and write the state file before the lock is
 * released. Activation fills the known-good entry, and rollback or a failure of the active version
 * uses it up.
 */
#include "packages/package_lifecycle.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/json_member.h"
#include "core/store_failures.h"
#include "core/json_file.h"
#include "core/json_reader.h"
#include "core/timestamp.h"
#include "core/try.h"
#include "packages/package_manifest.h"
#include "packages/package_names.h"

namespace elvast::packages {
namespace {

namespace fs = std::filesystem;

// The pointer refers into the object, so it is valid only while that Json lives unchanged. A
// missing member and one of another type both give null.
const std::string* text_member(const Json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// The manifest of the source folder, refused before anything is written.
std::expected<Json, ApiError> read_source_manifest(const fs::path& source) {
  const fs::path file = source / "package.json";
  std::error_code error;
  // Only a plain file is read: a pipe or a device under that name could block for good.
  if (!fs::is_regular_file(file, error)) return std::unexpected(api_error(400, "That folder has no package.json."));
  auto text = read_file_bytes(file);
  if (!text) return std::unexpected(api_error(400, "That folder has no package.json."));
  auto manifest = read_json(*text);
  if (!manifest) return std::unexpected(api_error(400, "The package manifest is not valid JSON."));
  // Valid JSON of another kind, such as a list, is treated as an empty object, so the caller
  // refuses it for its missing id and can look up members without a type check.
  if (!manifest->is_object()) manifest = Json::object();
  return std::move(*manifest);
}

// Copies package.json and every listed file into the staging folder.
std::expected<void, ApiError> copy_into_staging(const fs::path& source, const fs::path& staging, const Json& files) {
  std::error_code error;
  fs::copy_file(source / "package.json", staging / "package.json", fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(file_failure(error.message()));
  // The keys are the paths. The digests are not compared here; that is left to the validation
  // after the move.
  for (const auto& [path, digest] : files.items()) {
    // The check must come before the path is joined to the staging folder: a name like
    // ../escape.js would otherwise be written outside it.
    if (!is_safe_package_path(path)) {
      return std::unexpected(api_error(400, fmt::format("The package file name “{}” is not allowed.", path)));
    }
    const fs::path target = staging / path;
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(file_failure(error.message()));
    fs::copy_file(source / path, target, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(api_error(400, fmt::format("The package file “{}” is missing.", path)));
  }
  return {};
}

// Used for clean-up, where a failed removal must not replace the refusal being reported. A folder
// that does not exist is no error either.
void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Records are free-form JSON, so their shape is checked first; one without a text id and version
// matches nothing and stays in the list.
bool is_record_of(const Json& record, std::string_view id, std::string_view version) {
  const std::string* record_id = record.is_object() ? text_member(record, "id") : nullptr;
  const std::string* record_version = record.is_object() ? text_member(record, "version") : nullptr;
  return record_id && record_version && *record_id == id && *record_version == version;
}

// Removes the id's known-good entry and gives its value.
std::optional<std::string> take_known_good(PackageRegistryState& state, const std::string& id) {
  auto found = state.known_good.find(id);
  if (found == state.known_good.end()) return std::nullopt;
  std::string version = std::move(found->second);
  state.known_good.erase(found);
  return version;
}

}  // namespace

std::expected<Json, ApiError> install_package(PackageRegistry& registry, std::string_view source_folder) {
  const fs::path source{std::string(source_folder)};
  const Json manifest = TRY(read_source_manifest(source));
  const std::string* id = text_member(manifest, "id");
  if (!id || !is_plain_package_id(*id)) return std::unexpected(api_error(400, "The package manifest needs a plain id."));
  const std::string* version = text_member(manifest, "version");
  if (!version || !is_plain_package_version(*version)) {
    return std::unexpected(api_error(400, "The package manifest needs a plain version."));
  }
  if (builtin_version(*id) == *version) return std::unexpected(api_error(409, "That version is the one bundled with Elvast."));

  // Taken before the installed check, so a second install of the version
  // sees the first one's result instead of emptying its staging folder.
  const auto installing = registry.lock_installs_of(*id);
  const fs::path target = registry.root() / *id / *version;
  std::error_code error;
  auto status = fs::symlink_status(target, error);
  // The type is tested before the error code, since a path that is simply missing may set the code
  // as well. symlink_status does not follow links, so even a dangling link under that name counts
  // as occupied.
  if (status.type() != fs::file_type::not_found) {
    if (error) return std::unexpected(file_failure(error.message()));
    return std::unexpected(api_error(409, "That package version is already installed; versions are immutable."));
  }
  auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_object()) return std::unexpected(api_error(400, "The package manifest lists no files."));
  // Refused before anything is copied. An empty list passes here and is refused by the validation
  // at the end instead.
  if (files->size() > kMaxPackageFiles) return std::unexpected(api_error(400, "A package lists at most 200 files."));

  // A staging folder left by an earlier failed attempt is started afresh.
  const fs::path staging = registry.root() / fmt::format(".{}-{}-installing", *id, *version);
  remove_quietly(staging);
  fs::create_directories(staging, error);
  if (error) return std::unexpected(file_failure(error.message()));
  if (auto copied = copy_into_staging(source, staging, *files); !copied) {
    remove_quietly(staging);
    return std::unexpected(copied.error());
  }
  // The id folder has to exist before the rename; for the first version of a package it is created
  // here.
  fs::create_directories(target.parent_path(), error);
  // The move never replaces: a version that appeared meanwhile stays as it is.
  auto moved = error ? std::expected<void, IoError>(std::unexpected(IoError{error.value(), error.message()}))
                     : rename_without_replacing(staging, target);
  // Handles both failures at once, the id folder that could not be created and the move that was
  // refused, because the staging folder has to go in either case.
  if (!moved) {
    remove_quietly(staging);
    return std::unexpected(file_failure(moved.error().message));
  }
  // Validation finds the version by id and version under the root, so it can only run after the
  // move. A refused version is removed while the install lock is still held, so a waiting install
  // of the same version finds the place free again.
  auto valid = load_package_manifest(registry, *id, *version);
  if (!valid) {
    remove_quietly(target);
    return std::unexpected(valid.error());
  }
  return Json{{"id", *id}, {"installed", true}, {"name", json_member(*valid, "name")}, {"version", *version}};
}

std::expected<Json, ApiError> activate_package(PackageRegistry& registry, std::string_view id, std::string_view version) {
  // Validation runs before the state is held, so the lock covers only the changes to the maps and
  // the writing of the file.
  const Json manifest = TRY(load_package_manifest(registry, id, version));
  // A dependency met during validation may have changed since; the change goes ahead regardless.
  return registry.with_state([&](PackageRegistryState& state) -> std::expected<Json, ApiError> {
    const std::string key(id);
    // Only a different version is remembered. Activating 1.0.0, then 1.1.0, then 1.1.0 again
    // leaves 1.0.0 as known good; without the comparison the third call would make 1.1.0 its own
    // fallback. A first activation finds no entry and records nothing.
    if (auto current = state.active.find(key); current != state.active.end() && current->second != version) {
      state.known_good[key] = current->second;
    }
    state.active[key] = std::string(version);
    std::erase_if(state.failed, [&](const Json& record) { return is_record_of(record, id, version); });
    TRY(write_package_state(registry.root(), state));
    return Json{{"active", true}, {"id", id}, {"name", json_member(manifest, "name")}, {"version", version}};
  });
}

std::expected<Json, ApiError> rollback_package(PackageRegistry& registry, std::string_view id) {
  if (!is_plain_package_id(id)) return std::unexpected(api_error(400, "Name the package plainly."));
  return registry.with_state([&](PackageRegistryState& state) -> std::expected<Json, ApiError> {
    const std::string key(id);
    // The entry is taken out before it is checked, so a known-good version that no longer
    // validates is gone as well and the next rollback does not try it again.
    auto known_good = take_known_good(state, key);
    // The lock is held, so the known-good version is checked against this very state.
    if (known_good && load_package_manifest(registry.root(), state, id, *known_good)) {
      state.active[key] = *known_good;
    } else {
      // Without an entry in active the package falls back to its built-in version; for one that
      // has none, the answer carries an empty version.
      state.active.erase(key);
    }
    TRY(write_package_state(registry.root(), state));
    return Json{{"active", true}, {"id", id}, {"version", active_version(state, id)}};
  });
}

std::expected<Json, ApiError> report_package_failure(PackageRegistry& registry, std::string_view id,
                                                     std::string_view version, std::string_view reason) {
  if (!is_plain_package_id(id) || !is_plain_package_version(version)) {
    return std::unexpected(api_error(400, "Name the package and version plainly."));
  }
  return registry.with_state([&](PackageRegistryState& state) -> std::expected<Json, ApiError> {
    const std::string key(id);
    // The record is added whether or not the version is active; only the fallback below depends on
    // that.
    state.failed.push_back(
        Json{{"id", id}, {"version", version}, {"reason", clean_failure_reason(reason)}, {"at", now_timestamp()}});
    // One record comes in per call, so a full list of 50 grows to 51 and loses its first, which is
    // the oldest.
    if (state.failed.size() > kMaxFailureRecords) state.failed.erase(state.failed.begin());
    if (auto current = state.active.find(key); current != state.active.end() && current->second == version) {
      auto known_good = take_known_good(state, key);
      // A known-good entry equal to the failed version must not be used, or the version that just
      // failed would become active again.
      if (!known_good || *known_good == version) {
        state.active.erase(key);
      } else {
        state.active[key] = *known_good;
      }
    }
    TRY(write_package_state(registry.root(), state));
    return Json{{"id", id}, {"version", active_version(state, id)}};
  });
}

std::string clean_failure_reason(std::string_view reason) {
  std::string cleaned;
  std::size_t kept = 0;
  // The limit counts kept characters, not bytes, so a cut never falls inside a multi-byte
  // character.
  for (std::size_t at = 0; at < reason.size() && kept < kMaxFailureReasonChars;) {
    const auto lead = static_cast<unsigned char>(reason[at]);
    // The lead byte gives the length of the UTF-8 sequence: 0xC3 of é means two bytes. A stray
    // continuation byte, 0x80 to 0xBF, is taken as one character, so the loop always moves on.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off at the end of the text is shortened to the bytes that are there; this
    // also keeps the read of the second byte below within the text.
    length = std::min(length, reason.size() - at);
    const bool c0_or_delete = lead < 0x20 || lead == 0x7F;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    const bool c1 = length == 2 && lead == 0xC2 && static_cast<unsigned char>(reason[at + 1]) <= 0x9F;
    // Dropped characters do not count towards the limit: a tab between two letters leaves two kept
    // characters, not three.
    if (!c0_or_delete && !c1) {
      cleaned.append(reason.substr(at, length));
      ++kept;
    }
    at += length;
  }
  return cleaned;
}

}  // namespace elvast::packages
