#include "platform/read_only_mounts.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

// Writes the whole text into a file of /proc/self; async-signal-safe.
bool write_proc_file(const char* path, const std::string& text) {
  int file = ::open(path, O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool written = ::write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  ::close(file);
  errno = error;
  return written;
}

}  // namespace

std::expected<ReadOnlyMounts, std::string> ReadOnlyMounts::prepare(const std::vector<fs::path>& writable) {
  ReadOnlyMounts mounts;
  for (const fs::path& place : writable) {
    std::error_code error;
    const fs::path resolved = fs::canonical(place, error);
    if (error) continue;  // a place that does not exist has no rule either
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(fmt::format("{} could not be examined ({})", resolved.string(), system_error_text(errno)));
    }
    mounts.places_.push_back(Place{resolved.string(), info.st_dev, info.st_ino});
  }
  mounts.uid_map_ = fmt::format("{0} {0} 1\n", ::geteuid());
  mounts.gid_map_ = fmt::format("{0} {0} 1\n", ::getegid());
  mounts.opened_.assign(2 * mounts.places_.size(), -1);
  return mounts;
}

bool ReadOnlyMounts::enter() const {
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // One id each, the account's own: a namespace any account may make.
  if (!write_proc_file("/proc/self/setgroups", "deny") || !write_proc_file("/proc/self/uid_map", uid_map_) ||
      !write_proc_file("/proc/self/gid_map", gid_map_)) {
    return false;
  }
  // Each writable place, found again in the new namespace and checked to be
  // the same file, is copied as it is (its own mounts within it included)
  // before anything is made read-only.
  const std::size_t count = places_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const int place = ::open(places_[i].path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (place < 0) return false;
    opened_[i] = place;
    struct stat info {};
    if (::fstat(place, &info) != 0) return false;
    if (info.st_dev != places_[i].device || info.st_ino != places_[i].inode) {
      errno = ESTALE;
      return false;
    }
    const int copy = ::open_tree(place, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH);
    if (copy < 0) return false;
    opened_[count + i] = copy;
  }
  // Nothing changed here may reach the mounts of the person's session.
  mount_attr read_only{};
  read_only.attr_set = MOUNT_ATTR_RDONLY;
  read_only.propagation = MS_SLAVE;
  if (::mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &read_only, sizeof read_only) != 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (::move_mount(opened_[count + i], "", opened_[i], "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0) {
      return false;
    }
  }
  for (int& descriptor : opened_) {
    ::close(descriptor);
    descriptor = -1;
  }
  return true;
}

bool read_only_mounts_work() {
  std::error_code error;
  const fs::path trial = fs::temp_directory_path(error);
  auto mounts = ReadOnlyMounts::prepare(error ? std::vector<fs::path>{} : std::vector<fs::path>{trial});
  if (!mounts) return false;
  // The child makes system calls and nothing else, as a copy of a process
  // with other threads must.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) ::_exit(mounts->enter() ? 0 : 1);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace elvast
