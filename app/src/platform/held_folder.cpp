/*
 * Walks folders by descriptor: open_without_links steps down from the root or the working folder,
 * and entries, enter and read then work relative to the descriptor it ends with. Failures come
 * back as the errno of the call that failed.
 */
#include "platform/held_folder.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace elvast {
namespace {

// With O_PATH, O_NOFOLLOW alone would open the link itself; O_DIRECTORY is what makes a link fail.
constexpr int kHeld = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

HeldFolder::Kind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return HeldFolder::Kind::folder;
  if (S_ISREG(mode)) return HeldFolder::Kind::regular;
  if (S_ISLNK(mode)) return HeldFolder::Kind::link;
  return HeldFolder::Kind::other;
}

}  // namespace

std::expected<HeldFolder, IoError> HeldFolder::open_without_links(const std::filesystem::path& path) {
  UniqueFd current(::open(path.is_absolute() ? "/" : ".", kHeld));
  if (!current.valid()) return std::unexpected(io_error_from_errno(errno));
  for (const auto& part : path.relative_path()) {
    // Repeated or trailing slashes and "." add no step: "/a/./b/" opens "a", then "b". A ".." is
    // opened like a name and leads to the parent.
    if (part.empty() || part == ".") continue;
    UniqueFd next(::openat(current.get(), part.c_str(), kHeld));
    if (!next.valid()) return std::unexpected(io_error_from_errno(errno));
    current = std::move(next);
  }
  return HeldFolder(std::move(current));
}

std::expected<std::vector<HeldFolder::Entry>, IoError> HeldFolder::entries() const {
  // A descriptor of its own to list, since a listing moves its offset.
  const int listing = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::unexpected(io_error_from_errno(errno));
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    const int error = errno;
    ::close(listing);
    return std::unexpected(io_error_from_errno(error));
  }
  std::vector<Entry> entries;
  // readdir gives null both at the end and on failure; only errno, cleared before each call, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // An entry removed since readdir named it fails the whole listing here.
    if (::fstatat(fd_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      ::closedir(folder);
      return std::unexpected(io_error_from_errno(error));
    }
    entries.push_back(Entry{name, kind_of(info.st_mode)});
    errno = 0;
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) return std::unexpected(io_error_from_errno(error));
  return entries;
}

std::expected<HeldFolder, IoError> HeldFolder::enter(const std::string& name) const {
  // O_NOFOLLOW guards only the last component, so `name` must be a single one, without slashes.
  UniqueFd inner(::openat(fd_.get(), name.c_str(), kHeld));
  if (!inner.valid()) return std::unexpected(io_error_from_errno(errno));
  return HeldFolder(std::move(inner));
}

std::expected<NoFollowRead, IoError> HeldFolder::read(const std::string& name, std::uint64_t limit) const {
  return read_without_following_at(fd_.get(), name.c_str(), limit);
}

}  // namespace elvast
