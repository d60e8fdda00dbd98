#pragma once
// Work folders travel between this computer and the places where runs happen
// as ustar archives built and read here: only plain files and folders, only
// portable names, fixed limits on count and size. An archive depends only on
// the names, kinds, contents and executable bits of its entries, so packing
// an unchanged folder twice gives the same bytes (returned work compares
// digests of two packings).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"

namespace elvast::devices {

inline constexpr std::size_t kTransferEntries = 20'000;
inline constexpr std::uint64_t kTransferFileBytes = 256ull << 20;
inline constexpr std::uint64_t kTransferArchiveBytes = kTransferFileBytes + 40'000ull * 512;

struct FolderArchive {
  std::string bytes;  // a multiple of 512 bytes, ending in two zero blocks
  std::uint64_t files = 0;
};

// Everything below the folder (the folder itself gets no entry), folders
// before their contents, names sorted by their bytes. A file with an
// executable bit travels with mode 0755, any other with 0644. Refuses links,
// names that are not portable, more than 20,000 entries, more than 256 MiB
// of files and a file that changes while it is read.
std::expected<FolderArchive, ApiError> pack_folder_tar(const std::filesystem::path& folder);

// One entry of a received archive; its data point into the archive's bytes.
struct ArchiveEntry {
  std::string path;  // relative, "/" between names, portable
  char typeflag = '0';  // '0' a file, '5' a folder
  unsigned mode = 0644;
  std::string_view data;
};

// The checking half of receiving: every header, checksum, name, limit and
// kind of a computer's archive, and its ending, with nothing written.
std::expected<std::vector<ArchiveEntry>, ApiError> read_remote_archive(std::string_view archive);

// Checks the whole archive first (layout, checksums, names, limits, kinds)
// and only then writes its folders and files below the destination; a file
// whose mode has the owner's executable bit becomes executable here. Gives
// the relative paths of the files written.
std::expected<std::set<std::string>, ApiError> receive_remote_archive(const std::filesystem::path& destination,
                                                                      std::string_view archive);

// The relative paths ("/" between names) of every file below the folder.
std::expected<std::set<std::string>, ApiError> list_folder_files(const std::filesystem::path& folder);

// 400 for a path with an empty, "." or ".." segment, a .git folder, a
// reserved .elvast-run. file, a segment ending in a space or dot, a control
// or reserved character, or a reserved device name.
std::expected<void, ApiError> check_portable_path(std::string_view path);

// One 512-byte header; 400 "A file name in the folder is too long to
// transfer." when the name does not fit the name and prefix fields.
std::expected<std::string, ApiError> build_tar_header(std::string_view name, std::uint64_t size, unsigned mode,
                                                      char typeflag);

// An octal field; anything unreadable reads as 0.
std::uint64_t parse_tar_number(std::string_view field);

}  // namespace elvast::devices
