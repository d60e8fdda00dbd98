#pragma once
// For tests only: folders holding a signed room pack as the store and the
// Games extension keep one (`envelope.json` and the pack file).
#include <filesystem>
#include <string>

#include "core/test_support.h"
#include "games/pack/test_signer.h"

namespace elvast::testing {

// Writes the signed pack bytes as version `version` into `folder` and gives
// its manifest.
inline pack::Manifest write_pack_folder(const TestSigner& signer, const std::filesystem::path& folder,
                                        std::uint64_t version, const std::string& bytes) {
  const pack::Manifest manifest = room_manifest(version, bytes);
  write_test_file(folder / manifest.file, bytes);
  write_test_file(folder / "envelope.json", envelope_text(signer.envelope(manifest_text(manifest))));
  return manifest;
}

// The same with a plain Godot pack of `pack_size` bytes.
inline pack::Manifest write_pack_folder(const TestSigner& signer, const std::filesystem::path& folder,
                                        std::uint64_t version, std::size_t pack_size = 96) {
  return write_pack_folder(signer, folder, version, godot_pack(4, 7, pack_size, static_cast<char>('a' + version % 26)));
}

}  // namespace elvast::testing
