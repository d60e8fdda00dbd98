#pragma once
// A fresh private folder under the system's temporary folder, removed with
// everything in it when the object goes away (tests make their data folders
// this way).
#include <filesystem>

namespace elvast {

class TempFolder {
 public:
  // Aborts when no folder can be made: callers have nowhere else to work.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace elvast
