#pragma once
// A folder that someone else may be changing while it is read (an agent's
// build folder), held open and walked by name alone: each folder is entered
// and each file opened relative to the folder already held, never by a path
// resolved again from the top, and never through a link. A folder or file
// swapped for a link after it was looked at then fails to open instead of
// leading somewhere else, which a check of the path before and after its
// open cannot promise.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io_error.h"
#include "platform/no_follow_read.h"
#include "platform/unique_fd.h"

namespace elvast {

class HeldFolder {
 public:
  enum class Kind { folder, regular, link, other };
  struct Entry {
    std::string name;
    Kind kind;
  };

  // Opens the folder one component after another, none of them a link.
  static std::expected<HeldFolder, IoError> open_without_links(const std::filesystem::path& path);

  // The entries, "." and ".." left out, as they are now.
  std::expected<std::vector<Entry>, IoError> entries() const;
  // The folder of that name in this one; a link there fails (ELOOP or ENOTDIR).
  std::expected<HeldFolder, IoError> enter(const std::string& name) const;
  // As read_without_following, for the file of that name in this folder.
  std::expected<NoFollowRead, IoError> read(const std::string& name, std::uint64_t limit) const;

 private:
  explicit HeldFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // O_PATH
};

}  // namespace elvast
