#pragma once
// What the release preview needs of its neighbours, as interfaces they plug
// into: the Corvana release storage (release records, the artifact store and
// its content types) and the application data branches kept in Memory.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/app_branch.h"
#include "core/artifact.h"
#include "core/json.h"

namespace elvast::delivery {

// What packaging a release folder gives: the web entry among the files and
// every file's fingerprint, by '/'-separated path in byte order. A release's
// artifact manifest has the same form.
struct PackagedFiles {
  std::string entry;
  std::map<std::string, FileFingerprint> files;
};

// The Corvana release storage, shared by the delivery service, the preview
// servers and the verification. Every operation takes the storage's own locks.
class ReleaseStorage {
 public:
  virtual ~ReleaseStorage() = default;

  // The release record of the project, checked with its stored files:
  // 404 "That release is not in this project." for another id.
  virtual std::expected<Json, ApiError> read_release_json(std::string_view project_id,
                                                          std::string_view release_id) = 0;
  // Whether a release of the project has this name, ASCII case ignored.
  virtual std::expected<bool, ApiError> release_name_taken(std::string_view project_id, std::string_view name) = 0;
  // Nothing when every file is present and intact in the artifact store.
  virtual std::expected<void, ApiError> check_artifact_stored(const PackagedFiles& files) = 0;
  // One file's bytes from the artifact store, checked against its fingerprint.
  virtual std::expected<std::string, ApiError> read_artifact_file(const PackagedFiles& files,
                                                                  std::string_view path) = 0;
  // The id of the artifact the files make (the SHA-256 of its manifest text).
  virtual std::string artifact_id(const PackagedFiles& files) const = 0;
  // The manifest a JSON value describes; an error text when it is none.
  virtual std::expected<std::map<std::string, FileFingerprint>, std::string> manifest_from_json(
      const Json& value) const = 0;
  // The content type of a release file by its extension.
  virtual std::string content_type_for(std::string_view path) const = 0;
};

// The application data branches of one account's Memory.
class AppDataBranches {
 public:
  virtual ~AppDataBranches() = default;

  // The branch of this account by id, any project and role:
  // 404 "That application data branch is not in this Memory.".
  virtual std::expected<Branch, ApiError> find_app_branch(std::string_view branch_id) = 0;
  // The same branch in its answer form, with its "projectId"; the errors of
  // find_app_branch.
  virtual std::expected<Json, ApiError> read_app_branch_json(std::string_view branch_id) = 0;
  // Stores a branch read by find_app_branch whose records changed, refusing
  // with 409 "These records changed. Read the current revision before
  // saving." when it was written in between.
  virtual std::expected<void, ApiError> write_runtime_branch(const Branch& branch) = 0;
  // A copy of the branch's records as a new branch with the name and role
  // ("release" or "scratch"); gives the new id.
  virtual std::expected<std::string, ApiError> copy_branch_for_release(std::string_view source_id,
                                                                       std::string_view name,
                                                                       std::string_view role) = 0;
  // Deletes a disposable verification branch: 404 "That verification branch
  // is not in this Memory.", 409 "Only disposable verification data can be
  // removed." for another role, 409 "Verification data with descendants is
  // retained." when a branch was forked from it.
  virtual std::expected<void, ApiError> remove_scratch_branch(std::string_view branch_id) = 0;
};

using ReleaseStorageHandle = std::shared_ptr<ReleaseStorage>;
using AppDataHandle = std::shared_ptr<AppDataBranches>;

}  // namespace elvast::delivery
