#pragma once
// Reading a file that someone else may have planted: the file is opened
// without following a link in its last component and without waiting on a
// pipe, and what the open handle says of it is reported beside the bytes, so
// the caller can refuse links, folders, special files and files that change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/io_error.h"

namespace elvast {

struct NoFollowRead {
  bool regular = false;        // the handle is a regular file (not a link, folder, pipe or device)
  std::uint64_t announced = 0;  // its size as the open handle gave it
  std::string bytes;           // at most `limit` + 1 bytes; empty when not regular or larger than `limit`
};

// Opens, examines the handle and, for a regular file no larger than `limit`,
// reads at most `limit` + 1 bytes. A link in the last component fails to open.
std::expected<NoFollowRead, IoError> read_without_following(const std::filesystem::path& path, std::uint64_t limit);
// The same for `name` in the folder open as `folder` (platform/held_folder.h).
std::expected<NoFollowRead, IoError> read_without_following_at(int folder, const char* name, std::uint64_t limit);

}  // namespace elvast
