#pragma once
// Touching release files on disk safely. A build folder is filled by an
// agent and could hold anything, so no component of a path may be a link, a
// file is read only when it is a regular file within its limit, and a file
// that changes while it is read is refused. Every refusal is the same 409
// sentence: nothing in it tells which check failed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/api_error.h"

namespace elvast::corvana {

inline constexpr std::uint64_t kMaxReleaseFileBytes = 8388608;

// 409 "Release content changed or is unsafe. Package and verify it again."
ApiError release_content_error();

// Nothing when neither the path nor any folder above it up to the root is a
// link; components that do not exist yet are allowed. Otherwise 409.
std::expected<void, ApiError> check_no_links(const std::filesystem::path& path);

// The bytes of a regular file of at most `limit` bytes, checked for links
// before and after the read and for a length that matches what the file
// announced when it was opened; anything else is 409.
std::expected<std::string, ApiError> read_bounded_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace elvast::corvana
