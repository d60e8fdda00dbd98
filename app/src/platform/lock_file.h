#pragma once
// Exclusive lock files: the guard of a folder shared by several processes
// (one runner, one play in the room, one change of the ChatGPT connection...).
//
// The lock belongs to the open file description, not to the process: a second
// handle in the same process is refused just like another process. It is
// released when the handle is dropped, also when the process dies. The file
// itself is created when missing, stays empty and is never deleted.
#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace elvast {

struct LockError {
  bool busy = false;    // another handle holds the lock
  std::string message;  // the system's error text (or a sentence for busy)
};

class LockFile {
 public:
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::expected<LockFile, LockError> open_lock(const std::filesystem::path&, bool);
  LockFile(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  UniqueFd fd_;
};

// Takes the lock without waiting: fails with `busy` set when another handle
// (of this or another process) holds it.
std::expected<LockFile, LockError> try_lock_file(const std::filesystem::path& path);
// Takes the lock, waiting for as long as another handle holds it.
std::expected<LockFile, LockError> wait_lock_file(const std::filesystem::path& path);

}  // namespace elvast
