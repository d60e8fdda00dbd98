#include "devices/bubblewrap/layer_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <set>

#include <fmt/format.h>

#include "platform/unique_fd.h"

namespace elvast::devices {
namespace {

constexpr std::size_t kPiece = 1 << 20;
// What the copy keeps of the paths of files with more than one name.
constexpr std::size_t kLinkedPathBytes = 16 << 20;

std::unexpected<std::string> copy_failure(int error_number) {
  return std::unexpected(system_error_text(error_number));
}

// An entry that disappeared, or was swapped for something else, while the
// copy ran: the sandbox changed it in the meantime.
bool changed_meanwhile(int error_number) {
  return error_number == ENOENT || error_number == ELOOP || error_number == ENOTDIR || error_number == ENXIO;
}

std::uint64_t allocated(const struct stat& info) { return static_cast<std::uint64_t>(info.st_blocks) * 512; }

// While it lives, what this thread makes belongs to the owner, when there is
// one: a sandbox's own file system takes no file of an id its user namespace
// does not know (this program's root, above all: EOVERFLOW). Only this
// thread's file-system ids change, and with them its file-system rights.
class MadeAs {
 public:
  explicit MadeAs(const LayerOwner* owner) : owner_(owner) {
    if (owner_ == nullptr) return;
    group_ = ::setfsgid(owner_->gid);
    user_ = ::setfsuid(owner_->uid);
  }
  ~MadeAs() {
    if (owner_ == nullptr) return;
    ::setfsuid(user_);
    ::setfsgid(group_);
  }
  MadeAs(const MadeAs&) = delete;
  MadeAs& operator=(const MadeAs&) = delete;

 private:
  const LayerOwner* owner_;
  int user_ = 0;
  int group_ = 0;
};

// True when `previous` holds a regular file of the same size and time of
// change under the name: the copy made then can be shared.
bool unchanged_since(int previous, const char* name, const struct stat& now) {
  struct stat before {};
  return previous >= 0 && ::fstatat(previous, name, &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(before.st_mode) &&
         before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// The entries of a folder held open, read through a handle of its own so
// that the held one keeps its place for the next reader.
class Listing {
 public:
  explicit Listing(int folder) {
    UniqueFd listed(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (listed.valid() && (listing_ = ::fdopendir(listed.get())) != nullptr) listed.release();
    if (listing_ == nullptr) error_ = errno;
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    if (listing_ != nullptr) ::closedir(listing_);
  }

  // The next entry other than "." and "..", or nothing at the end or on a
  // failure, which `error` then names.
  const dirent* next() {
    while (listing_ != nullptr) {
      errno = 0;
      const dirent* entry = ::readdir(listing_);
      if (entry == nullptr) {
        error_ = errno;
        return nullptr;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") return entry;
    }
    return nullptr;
  }
  int error() const { return error_; }

 private:
  DIR* listing_ = nullptr;
  int error_ = 0;
};

std::string joined(const std::string& path, const char* name) { return path.empty() ? name : path + "/" + name; }

// The descriptors this process holds open.
int open_descriptors() {
  int count = 0;
  if (DIR* open = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(open)) count += entry->d_name[0] != '.';
    ::closedir(open);
    return count - 1;  // the listing's own
  }
  return 0;
}

std::expected<std::uint64_t, std::string> count_tree(int folder, int depth, int depth_limit,
                                                      std::set<std::pair<dev_t, ino_t>>& seen, std::uint64_t& entries) {
  Listing listing(folder);
  if (listing.error() != 0) return copy_failure(listing.error());
  std::uint64_t total = 0;
  while (const dirent* entry = listing.next()) {
    if (++entries > kLayerEntryLimit) break;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && (info.st_nlink < 2 || seen.insert({info.st_dev, info.st_ino}).second)) {
      total += allocated(info);
    } else if (S_ISDIR(info.st_mode) && depth < depth_limit) {
      if (UniqueFd inner = open_folder_at(folder, entry->d_name); inner.valid()) {
        total += count_tree(inner.get(), depth + 1, depth_limit, seen, entries).value_or(0);
      }
    }
  }
  return total;
}

}  // namespace

int walk_depth_limit(int per_folder) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kLayerDepthLimit;
  if (limit.rlim_cur == RLIM_INFINITY) return kLayerDepthLimit;
  const auto room = static_cast<long long>(limit.rlim_cur) - open_descriptors();
  return static_cast<int>(std::clamp<long long>(room / 4 / per_folder, 1, kLayerDepthLimit));
}

UniqueFd open_folder_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void TreeCopy::leave_out(std::string_view why) {
  if (left_out_++ == 0) left_out_reason_ = std::string(why);
}

std::expected<void, std::string> TreeCopy::source_failure(int error_number) {
  if (changed_meanwhile(error_number)) return {};
  if (error_number == EACCES || error_number == EPERM) {
    leave_out("they may not be read");
    return {};
  }
  return copy_failure(error_number);
}

std::expected<void, std::string> TreeCopy::take(std::uint64_t bytes, bool written) {
  if (bytes_ + bytes > bounds_.bytes) {
    return std::unexpected(fmt::format("its files take more than the {} bytes its layer holds", bounds_.bytes));
  }
  if (written && written_ + bytes > bounds_.new_bytes) {
    return std::unexpected("this computer's disk has too little room left for them");
  }
  bytes_ += bytes;
  if (written) written_ += bytes;
  return {};
}

std::expected<void, std::string> TreeCopy::copy(int from, int to, int previous, const std::string& path, int depth) {
  Listing listing(from);
  if (listing.error() != 0) return depth == 0 ? copy_failure(listing.error()) : source_failure(listing.error());
  while (const dirent* entry = listing.next()) {
    if (++entries_ > kLayerEntryLimit) {
      return std::unexpected(fmt::format("it holds more than {} files and folders", kLayerEntryLimit));
    }
    if (auto copied = copy_entry(from, to, previous, path, depth, entry->d_name); !copied) return copied;
  }
  if (listing.error() != 0) return source_failure(listing.error());
  return {};
}

std::expected<void, std::string> TreeCopy::copy_entry(int from, int to, int previous, const std::string& path,
                                                      int depth, const char* name) {
  struct stat info {};
  if (::fstatat(from, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return source_failure(errno);
  const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
  if (S_ISDIR(info.st_mode)) {
    if (depth >= depth_limit_) {
      leave_out(fmt::format("they are in folders nested more than {} deep", depth_limit_));
      return {};
    }
    UniqueFd source = open_folder_at(from, name);
    if (!source.valid()) return source_failure(errno);
    UniqueFd target;
    {
      const MadeAs made(owner_);
      if (::mkdirat(to, name, 0700) == 0) target = open_folder_at(to, name);
    }
    if (!target.valid()) return copy_failure(errno);
    UniqueFd before = previous >= 0 ? open_folder_at(previous, name) : UniqueFd();
    if (auto copied = copy(source.get(), target.get(), before.get(), joined(path, name), depth + 1); !copied) {
      return copied;
    }
    // Never set-user or set-group bits, which a sandbox must not hand to this
    // computer; its owner may always open and empty a copied folder, so that
    // the layer can be copied back and removed.
    const MadeAs made(owner_);
    if (::fchmod(target.get(), (info.st_mode & 01777) | 0700) != 0 || ::futimens(target.get(), times.data()) != 0) {
      return copy_failure(errno);
    }
    return {};
  }
  if (S_ISREG(info.st_mode)) return copy_file(from, to, previous, path, name, info);
  if (S_ISLNK(info.st_mode)) {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlinkat(from, name, target.data(), target.size() - 1);
    if (length < 0) return source_failure(errno);
    const MadeAs made(owner_);
    if (::symlinkat(target.data(), to, name) != 0) return copy_failure(errno);
    return {};
  }
  // Pipes, sockets and devices live only while the sandbox runs.
  return {};
}

std::expected<void, std::string> TreeCopy::copy_file(int from, int to, int previous, const std::string& path,
                                                     const char* name, const struct stat& info) {
  const std::pair key{info.st_dev, info.st_ino};
  if (info.st_nlink > 1) {
    if (auto first = linked_.find(key); first != linked_.end()) {
      const MadeAs made(owner_);
      if (::linkat(target_root_, first->second.c_str(), to, name, 0) != 0) return copy_failure(errno);
      return {};
    }
  }
  const auto remember = [&] {
    if (info.st_nlink < 2) return;
    std::string first = joined(path, name);
    if (first.size() >= PATH_MAX || linked_bytes_ + first.size() > kLinkedPathBytes) return;
    linked_bytes_ += first.size();
    linked_.emplace(key, std::move(first));
  };
  if (unchanged_since(previous, name, info)) {
    if (auto taken = take(allocated(info), false); !taken) return taken;
    if (::linkat(previous, name, to, name, 0) == 0) {
      remember();
      return {};
    }
    bytes_ -= allocated(info);
  }
  UniqueFd source(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return source_failure(errno);
  struct stat opened {};
  if (::fstat(source.get(), &opened) != 0) return copy_failure(errno);
  if (!S_ISREG(opened.st_mode)) return {};
  const MadeAs made(owner_);
  UniqueFd target(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target.valid()) return copy_failure(errno);
  if (auto copied = copy_data(source.get(), target.get(), opened.st_size); !copied) return copied;
  // Its time and permissions are kept, never set-user or set-group bits;
  // its owner may always read and write the copy.
  const std::array<timespec, 2> times{opened.st_atim, opened.st_mtim};
  if (::fchmod(target.get(), (opened.st_mode & 0777) | 0600) != 0 || ::futimens(target.get(), times.data()) != 0) {
    return copy_failure(errno);
  }
  remember();
  return {};
}

// The file's data as far as `size`, its holes left holes: only the ranges
// that hold data are read and written, at their own offsets.
std::expected<void, std::string> TreeCopy::copy_data(int source, int target, off_t size) {
  std::string buffer(kPiece, '\0');
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(source, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // only a hole is left
    off_t hole = data < 0 ? size : ::lseek(source, data, SEEK_HOLE);
    if (data < 0) data = at;  // a file system that cannot tell: all of it is data
    if (hole < 0 || hole > size) hole = size;
    for (off_t offset = data; offset < hole;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(buffer.size()), hole - offset));
      if (auto taken = take(want, true); !taken) return taken;
      const ssize_t got = ::pread(source, buffer.data(), want, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return copy_failure(errno);
      if (got == 0) break;  // it was made shorter meanwhile
      for (ssize_t put = 0; put < got;) {
        const ssize_t wrote = ::pwrite(target, buffer.data() + put, static_cast<std::size_t>(got - put), offset + put);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return copy_failure(errno);
        put += wrote;
      }
      offset += got;
      if (static_cast<std::size_t>(got) < want) break;
    }
    at = hole;
  }
  if (::ftruncate(target, size) != 0) return copy_failure(errno);
  return {};
}

std::expected<std::uint64_t, std::string> tree_bytes(int folder) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::uint64_t entries = 0;
  // Each folder being counted holds its listing and itself open.
  return count_tree(folder, 0, walk_depth_limit(2), seen, entries);
}

}  // namespace elvast::devices
