/*
 * Decides whether an artifact's manifest is fit to use, from the manifest alone and without
 * opening a file. It checks the file count and the id first, then each path and fingerprint, and
 * the total size last. Apart from the path rule's own error, every failure gives the same release
 * content error.
 */
#include "corvana/releases/files/artifact_validation.h"

#include <set>
#include <string>

#include "core/ascii_case.h"
#include "core/text.h"
#include "core/try.h"
#include "corvana/releases/files/build_collection.h"
#include "corvana/releases/files/release_file_access.h"
#include "corvana/releases/files/release_paths.h"
#include "corvana/releases/records/artifact_manifest.h"

namespace elvast::corvana {
namespace {

bool is_lower_hex_digest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True when some path of the manifest is one of the folders of `path`,
// ignoring ASCII case: a file may not stand where another file's folder is.
bool shadows_a_folder(const Manifest& manifest, std::string_view path) {
  // Walks up from the deepest folder: for "a/b/c.js" it looks for a file named "a/b", then one
  // named "a".
  for (auto slash = path.rfind('/'); slash != std::string_view::npos; slash = path.rfind('/', slash - 1)) {
    const auto folder = path.substr(0, slash);
    for (const auto& [other, fingerprint] : manifest) {
      if (equals_ignoring_ascii_case(other, folder)) return true;
    }
    // Without this stop, slash - 1 would wrap around and rfind would find the same slash forever.
    if (slash == 0) break;
  }
  return false;
}

}  // namespace

std::expected<void, ApiError> validate_artifact(const Artifact& artifact) {
  const auto& manifest = artifact.manifest;
  if (manifest.empty() || manifest.size() > kMaxReleaseFiles) return std::unexpected(release_content_error());
  if (artifact_id_of(manifest) != artifact.id) return std::unexpected(release_content_error());
  std::set<std::string> lowered;
  std::uint64_t total = 0;
  for (const auto& [path, fingerprint] : manifest) {
    TRY(check_release_path(path));
    if (!lowered.insert(lower_case(path)).second) return std::unexpected(release_content_error());
    if (!is_lower_hex_digest(fingerprint.sha256) || fingerprint.bytes > kMaxReleaseFileBytes) {
      return std::unexpected(release_content_error());
    }
    // Cannot overflow: each size was capped just above and the file count before the loop.
    total += fingerprint.bytes;
    if (shadows_a_folder(manifest, path)) return std::unexpected(release_content_error());
  }
  if (total > kMaxReleaseBytes) return std::unexpected(release_content_error());
  return {};
}

}  // namespace elvast::corvana
