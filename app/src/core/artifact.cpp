/*
 * Fingerprints the files of a release and writes fingerprints and manifests as JSON; the maps keep
 * the paths sorted.
 */
#include "core/artifact.h"

#include "core/sha256.h"

namespace elvast {

Json file_fingerprint_json(const FileFingerprint& fingerprint) {
  return Json{{"sha256", fingerprint.sha256}, {"bytes", fingerprint.bytes}};
}

Json artifact_json(const Artifact& artifact) {
  // Made an object at once, so an artifact without files gives {} and not null.
  Json manifest = Json::object();
  for (const auto& [path, fingerprint] : artifact.manifest) manifest[path] = file_fingerprint_json(fingerprint);
  return Json{{"id", artifact.id}, {"manifest", std::move(manifest)}};
}

// The size counts bytes, not characters, and an empty file still gets an entry.
std::map<std::string, FileFingerprint> fingerprint_files(const std::map<std::string, std::string>& files) {
  std::map<std::string, FileFingerprint> fingerprints;
  for (const auto& [path, contents] : files) fingerprints.emplace(path, FileFingerprint{sha256_hex(contents), contents.size()});
  return fingerprints;
}

}  // namespace elvast
