/*
 * Finds embedded files by path, unpacks them and collects the script hashes of a page. Lookup is a
 * binary search, so the table must be sorted by path in byte order. Found entries and hashes still
 * refer to the table's data, while contents are a new string.
 */
#include "config/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>

namespace elvast {

const EmbeddedFile* EmbeddedFileTable::find(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
  // The search stops at the first path not below the key, which may be a different, later one.
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> EmbeddedFileTable::contents(const EmbeddedFile& file) const {
  if (!compressed) return std::string(file.data);
  return brotli_decompress(file.data, file.size);
}

std::vector<std::string_view> EmbeddedFileTable::page_hashes(std::string_view page) const {
  std::vector<std::string_view> hashes(script_hashes.begin(), script_hashes.end());
  for (const auto& entry : pages) {
    if (entry.page == page) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return hashes;
}

std::expected<std::string, std::string> brotli_decompress(std::string_view data, std::size_t size) {
  std::string out(size, '\0');
  std::size_t decoded = size;
  auto result = BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &decoded,
                                        reinterpret_cast<uint8_t*>(out.data()));
  // The decoder overwrites the capacity with the count written, so a stream shorter than promised
  // is refused instead of being padded with zero bytes.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
    return std::unexpected(std::string("The embedded file could not be decompressed."));
  }
  return out;
}

}  // namespace elvast
