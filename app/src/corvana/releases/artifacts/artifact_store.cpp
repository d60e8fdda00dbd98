/*
 * Stores release files as blobs named by the digest of their content, so equal files share one
 * blob. Packaging takes the locks, collects the build folder, checks the space, writes and rereads
 * the blobs, then collects the folder again before it returns the artifact. Reading goes from a
 * path through the artifact's manifest to a blob, whose length and digest must both match.
 * Failures travel back as API errors, mostly through TRY, which leaves the function at the first
 * one.
 */
#include "corvana/releases/artifacts/artifact_store.h"

#include <map>
#include <system_error>

#include "core/atomic_file.h"
#include "core/sha256.h"
#include "core/store_failures.h"
#include "core/try.h"
#include "corvana/releases/files/artifact_validation.h"
#include "corvana/releases/files/build_collection.h"
#include "corvana/releases/files/release_file_access.h"
#include "corvana/releases/files/release_paths.h"
#include "corvana/releases/records/artifact_manifest.h"
#include "corvana/store/corvana_store.h"

namespace fs = std::filesystem;

namespace elvast::corvana {
namespace {

std::unexpected<ApiError> files_unreachable(const std::error_code& error) {
  return std::unexpected(file_failure(error.message()));
}

// The bytes of every regular file directly in the blob folder, whatever its
// name; a folder or a link there is refused rather than counted.
std::expected<std::uint64_t, ApiError> stored_bytes(const fs::path& blobs) {
  std::error_code error;
  fs::directory_iterator entries(blobs, error);
  if (error) return files_unreachable(error);
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    TRY(check_no_links(entries->path()));
    // Looks at the entry itself, not at what a link points to; otherwise a link to a file would
    // pass as a regular one.
    const auto status = entries->symlink_status(error);
    if (error) return files_unreachable(error);
    if (fs::is_directory(status) || fs::is_symlink(status)) return std::unexpected(release_content_error());
    const auto size = entries->file_size(error);
    if (error) return files_unreachable(error);
    total += size;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished.
  // Without this check a partial total would be returned and the cap tested against too small a
  // number.
  if (error) return files_unreachable(error);
  return total;
}

// True for whatever has this name, even a dangling link, because links are not followed. A lookup
// that reports an error gives false, and both callers then treat the blob as lacking.
bool can_examine(const fs::path& path) {
  std::error_code error;
  (void)fs::symlink_status(path, error);
  return !error;
}

// The bytes the blobs this artifact lacks would add, each content once.
std::uint64_t new_bytes(const fs::path& blobs, const Artifact& artifact) {
  // Keyed by digest, so two paths with the same 1000-byte content add 1000 bytes, not 2000.
  std::map<std::string, std::uint64_t> missing;
  for (const auto& [path, fingerprint] : artifact.manifest) {
    if (!can_examine(blobs / fingerprint.sha256)) missing.emplace(fingerprint.sha256, fingerprint.bytes);
  }
  std::uint64_t total = 0;
  for (const auto& [digest, bytes] : missing) total += bytes;
  return total;
}

// Writes what is missing, then reads every blob back: one that already
// existed is checked all the same, so damaged content is never released.
std::expected<void, ApiError> write_blobs(const fs::path& blobs, const Artifact& artifact,
                                          const std::map<std::string, std::string>& contents) {
  for (const auto& [path, bytes] : contents) {
    // Relies on the artifact having been made from these same contents, so that each path has a
    // manifest entry.
    const auto& fingerprint = artifact.manifest.at(path);
    const auto blob = blobs / fingerprint.sha256;
    TRY(check_no_links(blob));
    // When two paths share content, the second finds the blob written for the first and only
    // rereads it. An existing blob that is damaged is not replaced: the digest test below refuses
    // it.
    if (!can_examine(blob)) {
      if (auto written = write_file_atomically(blob, bytes); !written) {
        return std::unexpected(file_failure(written.error().message));
      }
    }
    const auto stored = TRY(read_bounded_file(blob, kMaxReleaseFileBytes));
    if (sha256_hex(stored) != fingerprint.sha256) return std::unexpected(release_content_error());
  }
  return {};
}

}  // namespace

fs::path artifact_blob_folder(const fs::path& root) { return root / "artifacts" / "blobs"; }

std::expected<LockFile, ApiError> lock_release_storage(const fs::path& root) {
  const auto path = root / "release-storage.lock";
  TRY(check_no_links(path));
  auto lock = try_lock_file(path);
  // Ownership of the lock moves to the caller, who has to keep it for as long as the store must
  // not change.
  if (lock) return std::move(*lock);
  if (lock.error().busy) return std::unexpected(api_error(409, "Another release storage operation is active. Retry shortly."));
  return std::unexpected(file_failure(lock.error().message));
}

std::expected<Artifact, ApiError> store_release_files(CorvanaStore& store, const fs::path& folder) {
  // Both locks are locals held until the function returns, so the size count, the writes and the
  // second collection happen under them.
  const auto repository = store.lock_repository();
  const auto storage = TRY(lock_release_storage(store.root()));
  const auto contents = TRY(collect_release_files(folder));
  const auto artifact = artifact_from_contents(contents);
  TRY(validate_artifact(artifact));

  const auto blobs = artifact_blob_folder(store.root());
  TRY(check_no_links(blobs));
  std::error_code error;
  fs::create_directories(blobs, error);
  if (error) return files_unreachable(error);
  const auto stored = TRY(stored_bytes(blobs));
  // Exactly reaching the cap is allowed: with 268435000 bytes stored, 456 new ones fit and 457 do
  // not. The test comes before any write, so a refused package adds no blobs.
  if (stored + new_bytes(blobs, artifact) > kArtifactStoreCap) {
    return std::unexpected(api_error(507,
                                     "The release artifact store reached 256 MiB. Existing releases are retained; "
                                     "free capacity before packaging more."));
  }
  TRY(write_blobs(blobs, artifact, contents));

  // The blobs were written from the first reading, so a file edited, added or removed since then
  // makes the two artifacts differ. Blobs already written stay in the store even when this ends in
  // 409.
  const auto again = artifact_from_contents(TRY(collect_release_files(folder)));
  if (again != artifact) return std::unexpected(api_error(409, "Build output changed during packaging. Verify it again."));
  return artifact;
}

std::expected<std::string, ApiError> read_stored_file(const fs::path& root, const Artifact& artifact,
                                                      std::string_view path) {
  // The manifest's digest becomes part of a file path below, so the artifact is validated before
  // anything is looked up in it.
  TRY(validate_artifact(artifact));
  TRY(check_release_path(path));
  const auto found = artifact.manifest.find(std::string(path));
  if (found == artifact.manifest.end()) return std::unexpected(api_error(404, "That file is not in this release."));
  const auto& fingerprint = found->second;
  auto bytes = TRY(read_bounded_file(artifact_blob_folder(root) / fingerprint.sha256, kMaxReleaseFileBytes));
  if (bytes.size() != fingerprint.bytes || sha256_hex(bytes) != fingerprint.sha256) {
    return std::unexpected(release_content_error());
  }
  return bytes;
}

std::expected<void, ApiError> check_artifact_present(const fs::path& root, const Artifact& artifact) {
  // Needed although read_stored_file validates too: with an empty manifest the loop would not run
  // and nothing would be checked.
  TRY(validate_artifact(artifact));
  // Reads and hashes each file in full and drops the bytes, so the cost grows with the release
  // size; the first bad file ends the check.
  for (const auto& [path, fingerprint] : artifact.manifest) TRY(read_stored_file(root, artifact, path));
  return {};
}

}  // namespace elvast::corvana
