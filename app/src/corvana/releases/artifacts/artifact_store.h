#pragma once
// The artifact store: the bytes of every release file, named by their SHA-256
// under <corvana root>/artifacts/blobs. A blob is moved into place whole and
// never changes or goes away; the store only grows, up to 256 MiB, after which
// packaging anything new is refused while every release stays readable.
//
// Writers in both processes (packaging, release creation) take the store's
// repository lock and then <root>/release-storage.lock without waiting, in
// that order. Readers take no lock: every read checks length and digest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/api_error.h"
#include "core/artifact.h"
#include "platform/lock_file.h"

namespace elvast::corvana {

class CorvanaStore;

inline constexpr std::uint64_t kArtifactStoreCap = 268435456;

std::filesystem::path artifact_blob_folder(const std::filesystem::path& root);

// The held storage lock, 409 "Another release storage operation is active.
// Retry shortly." when another handle holds it, 503 when the lock file cannot
// be opened, 409 when it is reached through a link.
std::expected<LockFile, ApiError> lock_release_storage(const std::filesystem::path& root);

// Packages a build folder: collects and validates its files, writes the
// blobs it lacks within the cap, reads every blob back, and collects the
// folder again to prove it did not change meanwhile. Takes both locks.
std::expected<Artifact, ApiError> store_release_files(CorvanaStore& store, const std::filesystem::path& folder);

// One file of a valid artifact, read from its blob and checked against its
// fingerprint: 400 for a bad path, 404 "That file is not in this release.",
// 409 for a blob that is missing or not what the manifest says.
std::expected<std::string, ApiError> read_stored_file(const std::filesystem::path& root, const Artifact& artifact,
                                                      std::string_view path);

// Nothing when the artifact is valid and every file of it is stored intact.
std::expected<void, ApiError> check_artifact_present(const std::filesystem::path& root, const Artifact& artifact);

}  // namespace elvast::corvana
