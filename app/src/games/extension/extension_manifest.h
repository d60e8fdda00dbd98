#pragma once
// The manifest of the Games extension: which build of the player it is and
// every file it consists of, with size and SHA-256. The program carries one
// built in; a published extension must equal it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace elvast::extension {

struct FileEntry {
  std::string path;  // relative, '/' between names
  std::uint64_t size = 0;
  std::string sha256;

  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  std::uint32_t format = 0;
  std::string extension;
  std::string id;  // names the installed folder
  std::string engine;
  std::uint32_t contract = 0;
  std::vector<FileEntry> files;

  bool operator==(const Manifest&) const = default;
};

inline constexpr std::uint64_t kMaxExtensionFileBytes = 1ull << 30;
inline constexpr std::size_t kMaxExtensionFiles = 32;

// Reads and checks the text; the sentence of the first failed check otherwise.
std::expected<Manifest, std::string> parse_extension_manifest(std::string_view text);

// The sum of the files' sizes.
std::uint64_t manifest_bytes(const Manifest& manifest);

}  // namespace elvast::extension
