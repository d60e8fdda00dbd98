#pragma once
// Delivery's release operations. Registration never trusts files it is
// handed: the runner names a package only by its artifact id, and the files,
// entry and artifact of the release come from what this same runner packaged
// earlier and keeps in its packaged-artifact table (in memory only, at most
// 64 entries, lost when the runner exits).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/releases/store/release_creation.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::size_t kMaxPackagedArtifacts = 64;

// The runner's handle for release work, shared by all of its job threads.
class DeliveryReleases {
 public:
  DeliveryReleases(std::shared_ptr<CorvanaStore> store, DataBranchReader read_branch)
      : store_(std::move(store)), read_branch_(std::move(read_branch)) {}

  CorvanaStore& store() const { return *store_; }
  const DataBranchReader& read_branch() const { return read_branch_; }

  // Keeps the package under its artifact id; a full table is emptied first.
  void remember(const std::string& artifact_id, PackageManifest package);
  // A copy of the package packaged under the id, if this runner has it.
  std::optional<PackageManifest> packaged(const std::string& artifact_id) const;
  void forget(const std::string& artifact_id);

 private:
  std::shared_ptr<CorvanaStore> store_;
  DataBranchReader read_branch_;
  mutable std::mutex packaged_mutex_;
  std::map<std::string, PackageManifest> packaged_;
};

struct ReleaseRegistration {
  std::string project_id;
  std::string name;
  std::vector<std::string> parent_release_ids;
  std::string source_revision;
  std::string artifact_id;
  Json verification;  // {status, artifactId, checks: [{name, passed}]}
  std::optional<std::string> data_branch_id;
};

// Packages <build>/<output> (the build folder itself for "" or ".") with
// the entry page: the artifact id and the package kept for registration.
// 409 and 413 answers are faults of the build that the agent can fix.
std::expected<std::pair<std::string, PackageManifest>, ApiError> package_release_folder(
    DeliveryReleases& releases, const std::filesystem::path& build_folder, std::string_view output_folder,
    std::string_view entry);

// The new release as JSON once the package, the verification of exactly its
// bytes, the checks and the name are found good and the release is created.
std::expected<Json, ApiError> register_verified_release(DeliveryReleases& releases,
                                                        const ReleaseRegistration& registration);

// A check of a verification's list: "elvast/checks/<file>" names a behaviour
// check file and becomes "behavior:elvast/checks/<file>"; a `passed` that is
// not true or false counts as not passed.
Check check_from_json(const Json& value);

// The release with its source and stored files checked, as JSON.
std::expected<Json, ApiError> read_release_json(CorvanaStore& store, std::string_view project_id,
                                                std::string_view release_id);
// True when a release of the project has the name, ASCII letters compared
// without case and every other character exactly.
std::expected<bool, ApiError> release_name_taken(CorvanaStore& store, std::string_view project_id,
                                                 std::string_view name);
std::expected<std::size_t, ApiError> count_releases(CorvanaStore& store, std::string_view project_id);
// Nothing when every file of the package is stored intact.
std::expected<void, ApiError> check_artifact_stored(CorvanaStore& store, const PackageManifest& package);
// One file of the package from the artifact store, checked.
std::expected<std::string, ApiError> read_artifact_file(CorvanaStore& store, const PackageManifest& package,
                                                        std::string_view path);

}  // namespace elvast::corvana
