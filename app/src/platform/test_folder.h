#pragma once
// Tests of the platform family name their temporary folder TestFolder; it is
// core's TempFolder.
#include <sys/stat.h>

#include <filesystem>

#include "core/temp_folder.h"

namespace elvast {

using TestFolder = TempFolder;

// The permission bits of a file or folder, which the files that hold keys and
// programs must keep.
inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace elvast
