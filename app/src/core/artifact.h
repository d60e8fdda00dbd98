#pragma once
// The packaged files of a release and their fingerprints, in the value forms
// that answers and stored release records share.
#include <cstdint>
#include <map>
#include <string>

#include "core/json.h"

namespace elvast {

struct FileFingerprint {
  std::string sha256;  // lowercase hex
  std::uint64_t bytes = 0;

  bool operator==(const FileFingerprint&) const = default;
};

struct Artifact {
  std::string id;
  std::map<std::string, FileFingerprint> manifest;  // by file path

  bool operator==(const Artifact&) const = default;
};

// {"bytes": number, "sha256": text}
Json file_fingerprint_json(const FileFingerprint& fingerprint);
// {"id": text, "manifest": {path: fingerprint, ...}}, paths in byte order.
Json artifact_json(const Artifact& artifact);
// The fingerprint of every file of a map of path to contents.
std::map<std::string, FileFingerprint> fingerprint_files(const std::map<std::string, std::string>& files);

}  // namespace elvast
