/*
 * Takes a build from a folder to a registered release in two steps. Packaging stores the files and
 * keeps their manifest and entry in a table under the artifact id. Registration looks that package
 * up, checks the verification JSON against the id and creates the release from the kept copy. Both
 * steps must therefore use the same DeliveryReleases object, and a successful registration removes
 * the entry. The other functions answer questions from the release store and the artifact store.
 */
#include "corvana/releases/delivery/delivery_releases.h"

#include "core/ascii_case.h"
#include "core/try.h"
#include "corvana/releases/artifacts/artifact_store.h"
#include "corvana/releases/files/release_paths.h"
#include "corvana/releases/files/release_requests.h"
#include "corvana/releases/store/release_store.h"
#include "corvana/store/corvana_store.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

constexpr std::string_view kCheckFolder = "elvast/checks/";

std::unexpected<ApiError> refuse(std::uint16_t status, std::string_view message) {
  return std::unexpected(api_error(status, message));
}

// False for a missing key, a value that is not a string, or a different spelling. The type is
// tested first because get_ref throws on a mismatch.
bool is_text(const Json& object, const char* key, std::string_view expected) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

void DeliveryReleases::remember(const std::string& artifact_id, PackageManifest package) {
  std::lock_guard lock(packaged_mutex_);
  // The size is tested before the insert, so the table never exceeds the limit. At the limit every
  // entry goes, even when the id is already present, and those packages must be packaged again
  // before they can be registered.
  if (packaged_.size() >= kMaxPackagedArtifacts) packaged_.clear();
  packaged_.insert_or_assign(artifact_id, std::move(package));
}

std::optional<PackageManifest> DeliveryReleases::packaged(const std::string& artifact_id) const {
  std::lock_guard lock(packaged_mutex_);
  const auto found = packaged_.find(artifact_id);
  if (found == packaged_.end()) return std::nullopt;
  // The copy is made while the lock is held, so the caller may keep using it after another thread
  // forgets the id or empties the table.
  return found->second;
}

void DeliveryReleases::forget(const std::string& artifact_id) {
  std::lock_guard lock(packaged_mutex_);
  packaged_.erase(artifact_id);
}

std::expected<std::pair<std::string, PackageManifest>, ApiError> package_release_folder(
    DeliveryReleases& releases, const fs::path& build_folder, std::string_view output_folder, std::string_view entry) {
  fs::path folder = build_folder;
  // The path rule runs before the join, so an output folder such as ".." is refused instead of
  // leading out of the build folder.
  if (!output_folder.empty() && output_folder != ".") folder /= TRY(check_release_path(output_folder));
  TRY(check_release_path(entry));
  auto artifact = TRY(store_release_files(releases.store(), folder));
  // This has to follow storing, since the manifest tells whether the entry exists. The suffix
  // ignores case but the lookup does not: "Index.HTML" passes if stored under that spelling, while
  // "INDEX.html" does not match a stored "index.html".
  if (!ascii_lower(entry).ends_with(".html") || !artifact.manifest.contains(std::string(entry))) {
    return refuse(409, "The web entry must be an HTML file in the packaged output.");
  }
  PackageManifest package{std::string(entry), std::move(artifact.manifest)};
  releases.remember(artifact.id, package);
  return std::pair{std::move(artifact.id), std::move(package)};
}

// Never fails: missing or mistyped parts keep an empty name or count as not passed, and the list
// keeps its length.
Check check_from_json(const Json& value) {
  Check check;
  if (!value.is_object()) return check;
  const auto name = value.find("name");
  if (name != value.end() && name->is_string()) check.name = name->get<std::string>();
  if (check.name.starts_with(kCheckFolder)) check.name = "behavior:" + check.name;
  const auto passed = value.find("passed");
  check.passed = passed != value.end() && passed->is_boolean() && passed->get<bool>();
  return check;
}

std::expected<Json, ApiError> register_verified_release(DeliveryReleases& releases,
                                                        const ReleaseRegistration& registration) {
  auto package = releases.packaged(registration.artifact_id);
  if (!package) return refuse(409, "Package and verify the exact artifact before registering.");
  const Json& verification = registration.verification;
  // Both values must match exactly, so "Passed" is refused, and so is a verification made for
  // another artifact id.
  if (!verification.is_object() || !is_text(verification, "status", "passed") ||
      !is_text(verification, "artifactId", registration.artifact_id)) {
    return refuse(409, "Verification must pass for these exact artifact bytes.");
  }
  const auto checks = verification.find("checks");
  if (checks == verification.end() || !checks->is_array()) return refuse(409, "Verification checks are missing.");
  ReleaseRequest request;
  for (const auto& check : *checks) request.checks.push_back(check_from_json(check));
  request.name = TRY(validate_release_name(Json(registration.name)));
  request.parent_release_ids = registration.parent_release_ids;
  request.source_revision = registration.source_revision;
  // Files and entry come from the kept package; the registration supplied only the id used to find
  // it.
  request.artifact = artifact_from_files(*package);
  request.entry = package->entry;
  request.data_branch_id = registration.data_branch_id;
  const auto release = TRY(create_release(releases.store(), registration.project_id, std::move(request),
                                          releases.read_branch()));
  // Reached only once the release exists. A refused attempt leaves the package in place for
  // another try, while registering the same id again after success gets the 409 above.
  releases.forget(registration.artifact_id);
  return release_to_json(release);
}

std::expected<Json, ApiError> read_release_json(CorvanaStore& store, std::string_view project_id,
                                                std::string_view release_id) {
  return release_to_json(TRY(read_checked_release(store, project_id, release_id)));
}

std::expected<bool, ApiError> release_name_taken(CorvanaStore& store, std::string_view project_id,
                                                 std::string_view name) {
  const auto listed = TRY(list_releases(store, project_id));
  for (const auto& release : listed["releases"]) {
    if (equals_ignoring_ascii_case(release["name"].get_ref<const std::string&>(), name)) return true;
  }
  return false;
}

std::expected<std::size_t, ApiError> count_releases(CorvanaStore& store, std::string_view project_id) {
  return TRY(list_releases(store, project_id))["releases"].size();
}

std::expected<void, ApiError> check_artifact_stored(CorvanaStore& store, const PackageManifest& package) {
  return check_artifact_present(store.root(), artifact_from_files(package));
}

std::expected<std::string, ApiError> read_artifact_file(CorvanaStore& store, const PackageManifest& package,
                                                        std::string_view path) {
  return read_stored_file(store.root(), artifact_from_files(package), path);
}

}  // namespace elvast::corvana
