#include "core/atomic_file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/uuid.h"

namespace elvast {
namespace {

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Fills, flushes and closes the freshly created temporary file.
std::expected<void, IoError> fill_temporary(int fd, std::string_view bytes, std::optional<mode_t> mode) {
  std::expected<void, IoError> result;
  // The create mode is filtered by the umask; an explicit or inherited mode is set exactly.
  if (mode && ::fchmod(fd, *mode) != 0) result = std::unexpected(io_error_from_errno(errno));
  if (result) result = write_all(fd, bytes);
  if (result && ::fsync(fd) != 0) result = std::unexpected(io_error_from_errno(errno));
  if (::close(fd) != 0 && result) result = std::unexpected(io_error_from_errno(errno));
  return result;
}

// Makes a rename durable. Some file systems cannot sync a folder; the
// replacement has happened all the same, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Writes the bytes to a durable temporary sibling of the target, hands it to
// `place` (which moves it into position), and removes it whatever happens.
template <class Place>
auto through_temporary(const std::filesystem::path& target, std::string_view bytes, std::optional<mode_t> mode,
                       Place place) -> decltype(place(target)) {
  if (!target.has_filename()) return std::unexpected(IoError{0, "No parent folder"});
  auto folder = target.parent_path();
  auto temporary = folder / (".elvast-" + random_hex_suffix() + ".tmp");
  struct stat existing {};
  if (!mode && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;

  // Exclusive creation: a name that exists belongs to another file and is never reused.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  if (auto filled = fill_temporary(fd, bytes, mode); !filled) {
    ::unlink(temporary.c_str());
    return std::unexpected(std::move(filled).error());
  }
  auto placed = place(temporary);
  // After a rename the temporary name is gone; after a failure it is removed here.
  ::unlink(temporary.c_str());
  if (placed) sync_folder(folder);
  return placed;
}

}  // namespace

std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                   std::optional<mode_t> mode) {
  return through_temporary(target, bytes, mode, [&](const std::filesystem::path& temporary) -> std::expected<void, IoError> {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
    return {};
  });
}

std::expected<bool, IoError> create_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                    std::optional<mode_t> mode) {
  return through_temporary(target, bytes, mode, [&](const std::filesystem::path& temporary) -> std::expected<bool, IoError> {
    auto renamed = rename_without_replacing(temporary, target);
    if (renamed) return true;
    if (renamed.error().code == EEXIST) return false;
    return std::unexpected(std::move(renamed).error());
  });
}

std::expected<void, IoError> rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(io_error_from_errno(errno));
  // The file system cannot rename without replacing: link, then drop the old name.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error_from_errno(errno));
  ::unlink(from.c_str());
  return {};
}

}  // namespace elvast
