#pragma once
// Reading a whole build folder into release files, depth first, with every
// file checked as it is read. Development names (anything beginning with a
// dot, "target", "__pycache__", "node_modules") are left out at every depth,
// and two names that differ only in case are refused, folders included.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/api_error.h"

namespace elvast::corvana {

inline constexpr std::size_t kMaxReleaseFiles = 1024;
inline constexpr std::size_t kMaxBuildEntries = 2048;
inline constexpr std::uint64_t kMaxReleaseBytes = 67108864;

// Release file path to bytes, in path order; or 409 (unsafe or changed
// content), 413 "Release has too many entries." / "Release has too many
// files." / "Release exceeds 64 MiB.", 400 for a name that cannot be a
// release path and 400 "A runnable artifact needs files." for no file.
std::expected<std::map<std::string, std::string>, ApiError> collect_release_files(const std::filesystem::path& folder);

}  // namespace elvast::corvana
