/*
 * File contents are kept once per SHA-256 digest, and a package is a map from path to digest and
 * size, so reading a file goes from path to digest to bytes. Releases are JSON documents under a
 * "project/release" key. Application data branches sit in a map by id, and a fresh revision on
 * each write exposes stale writers. Each class guards its maps with its own mutex and hands out
 * copies, so results stay valid after the lock is gone.
 */
#pragma once
// In-memory stand-ins for the release storage and the application data
// branches, holding exactly what a test puts in them, for tests of the
// preview server, its routes and the verification.
#include <map>
#include <mutex>
#include <string>

#include "core/json_writer.h"
#include "core/sha256.h"
#include "core/try.h"
#include "core/uuid.h"
#include "delivery/runtime/release_sources.h"

namespace elvast::delivery::testing {

class MemoryReleaseStorage final : public ReleaseStorage {
 public:
  // Stores the contents and gives the packaged files for them.
  PackagedFiles add_files(const std::string& entry, const std::map<std::string, std::string>& contents) {
    std::lock_guard guard(mutex_);
    PackagedFiles files{entry, {}};
    for (const auto& [path, bytes] : contents) {
      // Two paths with equal bytes get equal fingerprints and share one blob.
      files.files[path] = FileFingerprint{sha256_hex(bytes), bytes.size()};
      blobs_[sha256_hex(bytes)] = bytes;
    }
    return files;
  }
  // Replaces the bytes but keeps them under the old digest, so a later read finds a mismatch and
  // answers 409. Every path that had those bytes is affected.
  void corrupt(const std::string& bytes_before) {
    std::lock_guard guard(mutex_);
    blobs_[sha256_hex(bytes_before)] = "changed";
  }
  void add_release(const std::string& project_id, const Json& release) {
    std::lock_guard guard(mutex_);
    // The id must be present as a string. Adding the same project and id again replaces the
    // earlier release.
    releases_[project_id + "/" + release["id"].get<std::string>()] = release;
  }

  std::expected<Json, ApiError> read_release_json(std::string_view project_id, std::string_view release_id) override {
    std::lock_guard guard(mutex_);
    auto found = releases_.find(std::string(project_id) + "/" + std::string(release_id));
    if (found == releases_.end()) return std::unexpected(api_error(404, "That release is not in this project."));
    return found->second;
  }
  std::expected<bool, ApiError> release_name_taken(std::string_view project_id, std::string_view name) override {
    std::lock_guard guard(mutex_);
    for (const auto& [key, release] : releases_) {
      // The slash belongs to the prefix: without it, project "p1" would also match keys of "p10".
      // Releases without a name cannot clash and are skipped.
      if (!key.starts_with(std::string(project_id) + "/") || !release.contains("name")) continue;
      std::string stored = release["name"];
      // Sizes are compared first because std::equal is given no end for the second range and would
      // read past a shorter name.
      if (stored.size() == name.size() &&
          std::equal(stored.begin(), stored.end(), name.begin(), [](char a, char b) {
            // tolower is undefined for negative values other than EOF, which a plain char can
            // hold, hence the casts.
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return true;
      }
    }
    return false;
  }
  std::expected<void, ApiError> check_artifact_stored(const PackagedFiles& files) override {
    for (const auto& [path, fingerprint] : files.files) {
      // Takes no lock here: read_artifact_file locks for each file, and std::mutex cannot be
      // locked twice by one thread. The first unreadable file, in path order, decides the error.
      auto bytes = read_artifact_file(files, path);
      if (!bytes) return std::unexpected(bytes.error());
    }
    return {};
  }
  std::expected<std::string, ApiError> read_artifact_file(const PackagedFiles& files, std::string_view path) override {
    std::lock_guard guard(mutex_);
    auto file = files.files.find(std::string(path));
    if (file == files.files.end()) return std::unexpected(api_error(404, "That file is not in this release."));
    auto blob = blobs_.find(file->second.sha256);
    // Hashing the blob again is what notices corrupt(); a missing blob gives the same 409 as an
    // altered one.
    if (blob == blobs_.end() || sha256_hex(blob->second) != file->second.sha256) {
      return std::unexpected(api_error(409, "Release content changed or is unsafe. Package and verify it again."));
    }
    return blob->second;
  }
  std::string artifact_id(const PackagedFiles& files) const override {
    Json manifest = Json::object();
    // Only paths and fingerprints enter the digest. Two packages with the same files but different
    // entries therefore share an id.
    for (const auto& [path, fingerprint] : files.files) manifest[path] = file_fingerprint_json(fingerprint);
    return sha256_hex(write_json(manifest).value());
  }
  std::expected<std::map<std::string, FileFingerprint>, std::string> manifest_from_json(
      const Json& value) const override {
    if (!value.is_object()) return std::unexpected(std::string("not a manifest"));
    std::map<std::string, FileFingerprint> manifest;
    // An empty object passes and gives an empty manifest; one malformed item rejects the whole
    // value.
    for (const auto& [path, item] : value.items()) {
      if (!item.is_object() || !item.contains("sha256") || !item.contains("bytes")) {
        return std::unexpected(std::string("not a fingerprint"));
      }
      manifest[path] = FileFingerprint{item["sha256"], item["bytes"]};
    }
    return manifest;
  }
  std::string content_type_for(std::string_view path) const override {
    // Suffixes are matched with their case, so "A.HTML" is served as application/octet-stream.
    if (path.ends_with(".html")) return "text/html; charset=utf-8";
    if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
    return "application/octet-stream";
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> blobs_;
  std::map<std::string, Json> releases_;
};

// The methods lock a mutex that is not recursive, so one that builds on find_app_branch must call
// it while not holding the lock.
class MemoryAppData final : public AppDataBranches {
 public:
  std::string add_branch(const std::string& project_id, Json::object_t records = {}) {
    std::lock_guard guard(mutex_);
    // Role, name and parent keep the defaults of Branch; copy_branch_for_release is what sets
    // them.
    Branch branch;
    branch.id = new_uuid_string();
    branch.project_id = project_id;
    branch.revision = new_uuid_string();
    branch.records = std::move(records);
    branches_[branch.id] = branch;
    return branch.id;
  }
  std::size_t branch_count() {
    std::lock_guard guard(mutex_);
    return branches_.size();
  }
  Branch branch(const std::string& id) {
    std::lock_guard guard(mutex_);
    // An unknown id throws std::out_of_range here, where find_app_branch returns a 404.
    return branches_.at(id);
  }

  std::expected<Branch, ApiError> find_app_branch(std::string_view branch_id) override {
    std::lock_guard guard(mutex_);
    auto found = branches_.find(std::string(branch_id));
    if (found == branches_.end()) {
      return std::unexpected(api_error(404, "That application data branch is not in this Memory."));
    }
    return found->second;
  }
  std::expected<Json, ApiError> read_app_branch_json(std::string_view branch_id) override {
    const Branch branch = TRY(find_app_branch(branch_id));
    return Json{{"id", branch.id}, {"projectId", branch.project_id}, {"revision", branch.revision},
                {"records", branch.records}, {"role", branch.role}};
  }
  std::expected<void, ApiError> write_runtime_branch(const Branch& branch) override {
    std::lock_guard guard(mutex_);
    Branch& stored = branches_.at(branch.id);
    // The caller must hold the revision now stored. If two callers read revision A, the first
    // write succeeds and stores B; the second still carries A and gets 409.
    if (stored.revision != branch.revision) {
      return std::unexpected(api_error(409, "These records changed. Read the current revision before saving."));
    }
    stored = branch;
    // Must follow the assignment, which has just put the caller's old revision back. The caller's
    // own copy is not updated, so it has to read the branch again before another write.
    stored.revision = new_uuid_string();
    return {};
  }
  std::expected<std::string, ApiError> copy_branch_for_release(std::string_view source_id, std::string_view name,
                                                               std::string_view role) override {
    // Done before the lock below, since this call takes the same mutex. The copy is made from this
    // snapshot, so a write landing in between is not in it.
    auto found = find_app_branch(source_id);
    if (!found) return std::unexpected(found.error());
    Branch source = *found;
    std::lock_guard guard(mutex_);
    // Project, records and revision carry over from the source; id, parent, name and role are then
    // replaced.
    Branch copy = source;
    copy.id = new_uuid_string();
    copy.parent_branch_id = source.id;
    copy.name = name;
    copy.role = role;
    branches_[copy.id] = copy;
    return copy.id;
  }
  std::expected<void, ApiError> remove_scratch_branch(std::string_view branch_id) override {
    std::lock_guard guard(mutex_);
    auto found = branches_.find(std::string(branch_id));
    if (found == branches_.end()) return std::unexpected(api_error(404, "That verification branch is not in this Memory."));
    // Role is the only condition after existence: parent links are not consulted, so the 409 for
    // descendants does not come from this class.
    if (found->second.role != "scratch") {
      return std::unexpected(api_error(409, "Only disposable verification data can be removed."));
    }
    branches_.erase(found);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Branch> branches_;
};

}  // namespace elvast::delivery::testing
