#pragma once
// A folder of front-end files carried inside the executable as constant data,
// generated at build time by elvast_embed_files (cmake/Embed.cmake).
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elvast {

struct EmbeddedFile {
  std::string_view path;  // "/" and the path inside the folder
  std::string_view data;  // stored bytes (brotli-compressed when the table is)
  std::size_t size = 0;   // bytes once decompressed
};

// The hash sources of one page's own inline scripts.
struct EmbeddedPageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct EmbeddedFileTable {
  std::span<const EmbeddedFile> files;                // ordered by path
  std::span<const std::string_view> script_hashes;    // "'sha256-…'" of every script file, by path
  std::span<const EmbeddedPageHashes> pages;          // HTML pages, by path
  bool compressed = false;

  // The file stored under exactly that path, or null.
  const EmbeddedFile* find(std::string_view path) const;
  // The file's bytes as they were in the folder.
  std::expected<std::string, std::string> contents(const EmbeddedFile& file) const;
  // The script hashes of the table followed by the page's own list.
  std::vector<std::string_view> page_hashes(std::string_view page) const;
};

// Decompresses a whole brotli stream whose decompressed size is known.
std::expected<std::string, std::string> brotli_decompress(std::string_view data, std::size_t size);

}  // namespace elvast
