#include "corvana/releases/records/artifact_manifest.h"

#include "core/sha256.h"
#include "corvana/releases/records/canonical_json.h"

namespace elvast::corvana {

std::string write_manifest_text(const Manifest& manifest) {
  std::string text;
  text.reserve(128);
  text.push_back('{');
  bool first = true;
  for (const auto& [path, fingerprint] : manifest) {
    if (!first) text.push_back(',');
    first = false;
    append_canonical_json_string(text, path);
    text += ":{\"sha256\":";
    append_canonical_json_string(text, fingerprint.sha256);
    text += ",\"bytes\":";
    text += std::to_string(fingerprint.bytes);
    text.push_back('}');
  }
  text.push_back('}');
  return text;
}

std::string write_artifact_text(const Artifact& artifact) {
  std::string text = "{\"id\":";
  append_canonical_json_string(text, artifact.id);
  text += ",\"manifest\":";
  text += write_manifest_text(artifact.manifest);
  text.push_back('}');
  return text;
}

std::string artifact_id_of(const Manifest& manifest) { return sha256_hex(write_manifest_text(manifest)); }

Artifact artifact_from_contents(const std::map<std::string, std::string>& contents) {
  Artifact artifact;
  artifact.manifest = fingerprint_files(contents);
  artifact.id = artifact_id_of(artifact.manifest);
  return artifact;
}

Artifact artifact_from_files(const PackageManifest& package) {
  return Artifact{artifact_id_of(package.files), package.files};
}

std::uint64_t total_artifact_bytes(const PackageManifest& package) {
  std::uint64_t total = 0;
  for (const auto& [path, fingerprint] : package.files) total += fingerprint.bytes;
  return total;
}

}  // namespace elvast::corvana
