#pragma once
// Reading artifacts and their fingerprints back from JSON. Stricter than the
// release record around them: an artifact object holds exactly `id` and
// `manifest`, a fingerprint exactly `sha256` and `bytes`, or each the array
// of those values in that order. Only shape and types are checked here; the
// bounds and the id are the artifact validation's business.
#include <expected>
#include <string>

#include "core/json.h"
#include "corvana/releases/records/artifact_manifest.h"

namespace elvast::corvana {

// Failures are descriptions for diagnostics, never shown to a person.
std::expected<FileFingerprint, std::string> read_file_fingerprint(const Json& value);
std::expected<Manifest, std::string> read_manifest(const Json& value);
std::expected<Artifact, std::string> read_artifact(const Json& value);

// A package of the files the object describes, with the entry "index.html"
// (callers that know the real entry put it in place).
std::expected<PackageManifest, std::string> artifact_manifest_from_json(const Json& value);

}  // namespace elvast::corvana
