#pragma once
// The files a release ships and the id that fingerprints them. A manifest
// maps release file paths to the digest and length of each file, kept in
// ascending byte order of the paths; its canonical text is the only form in
// which a manifest is written, and the artifact id is the SHA-256 of exactly
// that text, so equal files give equal ids wherever they were found.
#include <cstdint>
#include <map>
#include <string>

#include "core/artifact.h"

namespace elvast::corvana {

using Manifest = std::map<std::string, FileFingerprint>;

// What delivery keeps of a packaged build between packaging, verification
// and registration. The entry takes no part in the artifact id.
struct PackageManifest {
  std::string entry;
  Manifest files;

  bool operator==(const PackageManifest&) const = default;
};

// {"<path>":{"sha256":"<hex>","bytes":<n>},...} with no white space; "{}"
// for an empty manifest.
std::string write_manifest_text(const Manifest& manifest);
// {"id":"<id>","manifest":<the manifest text>}
std::string write_artifact_text(const Artifact& artifact);
// SHA-256 of the manifest text, as 64 lowercase hex digits.
std::string artifact_id_of(const Manifest& manifest);

// Every file fingerprinted from its bytes, and the id over the result.
Artifact artifact_from_contents(const std::map<std::string, std::string>& contents);
// The artifact of a package's files; the entry plays no part.
Artifact artifact_from_files(const PackageManifest& package);
std::uint64_t total_artifact_bytes(const PackageManifest& package);

}  // namespace elvast::corvana
