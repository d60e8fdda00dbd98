#include "corvana/releases/records/artifact_reading.h"

#include <utility>

#include "core/try.h"

namespace elvast::corvana {
namespace {

// The two members of a closed pair record, from its object or array form.
// A missing, repeated or unknown key fails.
std::expected<std::pair<const Json*, const Json*>, std::string> closed_pair(const Json& value, const char* first,
                                                                           const char* second, const char* shape) {
  if (value.is_array()) {
    if (value.size() != 2) return std::unexpected(std::string(shape) + " with 2 elements");
    return std::pair{&value[0], &value[1]};
  }
  if (!value.is_object()) return std::unexpected(shape);
  const Json* a = nullptr;
  const Json* b = nullptr;
  for (const auto& [key, member] : value.items()) {
    if (key == first) {
      a = &member;
    } else if (key == second) {
      b = &member;
    } else {
      return std::unexpected("unknown field `" + key + "`");
    }
  }
  if (!a) return std::unexpected(std::string("missing field `") + first + "`");
  if (!b) return std::unexpected(std::string("missing field `") + second + "`");
  return std::pair{a, b};
}

bool is_whole_unsigned(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

}  // namespace

std::expected<FileFingerprint, std::string> read_file_fingerprint(const Json& value) {
  const auto [digest, bytes] = TRY(closed_pair(value, "sha256", "bytes", "struct FileFingerprint"));
  if (!digest->is_string()) return std::unexpected("sha256 is not a string");
  if (!is_whole_unsigned(*bytes)) return std::unexpected("bytes is not a u64");
  return FileFingerprint{digest->get<std::string>(), bytes->get<std::uint64_t>()};
}

std::expected<Manifest, std::string> read_manifest(const Json& value) {
  if (!value.is_object()) return std::unexpected("a map");
  Manifest manifest;
  for (const auto& [path, member] : value.items()) {
    manifest.insert_or_assign(path, TRY(read_file_fingerprint(member)));
  }
  return manifest;
}

std::expected<Artifact, std::string> read_artifact(const Json& value) {
  const auto [id, manifest] = TRY(closed_pair(value, "id", "manifest", "struct Artifact"));
  if (!id->is_string()) return std::unexpected("id is not a string");
  auto files = TRY(read_manifest(*manifest));
  return Artifact{id->get<std::string>(), std::move(files)};
}

std::expected<PackageManifest, std::string> artifact_manifest_from_json(const Json& value) {
  auto files = TRY(read_manifest(value));
  return PackageManifest{"index.html", std::move(files)};
}

}  // namespace elvast::corvana
