#include "devices/bubblewrap/sandbox_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/process_stat.h"
#include "platform/unique_fd.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

// Deeper nesting than this is no one's work and would only exhaust the stack.
constexpr int kDepthLimit = 256;
constexpr std::string_view kSavingSuffix = ".saving";

std::unexpected<std::string> system_failure(int error_number) {
  return std::unexpected(system_error_text(error_number));
}

// An entry that disappeared, or was swapped for something else, while the
// copy ran: the sandbox changed it in the meantime, so it is left out.
bool changed_meanwhile(int error_number) {
  return error_number == ENOENT || error_number == ELOOP || error_number == ENOTDIR || error_number == EACCES;
}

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

UniqueFd open_folder_at(int parent, const char* name) {
  return UniqueFd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// True when `previous` holds a regular file of the same size and time of
// change under the name: the copy made then can be shared.
bool unchanged_since(int previous, const char* name, const struct stat& now) {
  struct stat before {};
  return previous >= 0 && ::fstatat(previous, name, &before, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(before.st_mode) &&
         before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Copies what a file holds, keeping its time and permissions, but never
// set-user or set-group bits, which a sandbox must not hand to this
// computer. Its owner may always read and write a copy, and open and empty a
// copied folder, so that the layer can be copied back and removed.
std::expected<void, std::string> copy_file_at(int from, int to, const char* name, const LayerOwner* owner) {
  UniqueFd source(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source.valid()) return changed_meanwhile(errno) ? std::expected<void, std::string>() : system_failure(errno);
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return system_failure(errno);
  if (!S_ISREG(info.st_mode)) return {};
  const MadeAs made(owner);
  UniqueFd target(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!target.valid()) return system_failure(errno);
  std::array<char, 65'536> buffer{};
  while (true) {
    auto count = source.read_some(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    if (auto written = target.write_all(std::string_view(buffer.data(), *count)); !written) {
      return std::unexpected(written.error());
    }
  }
  const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
  if (::fchmod(target.get(), (info.st_mode & 0777) | 0600) != 0 || ::futimens(target.get(), times.data()) != 0) {
    return system_failure(errno);
  }
  return {};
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

// Copies the tree under `from` into the empty folder `to`. `previous`, when
// not -1, is the same folder of the last copy, whose unchanged files are
// shared rather than copied again.
std::expected<void, std::string> copy_tree(int from, int to, int previous, int depth, const LayerOwner* owner) {
  if (depth > kDepthLimit) return std::unexpected("its folders are nested too deeply");
  Listing listing(from);
  if (listing.error() != 0) return system_failure(listing.error());
  std::expected<void, std::string> result;
  while (result) {
    const dirent* entry = listing.next();
    if (entry == nullptr) {
      if (listing.error() != 0) result = system_failure(listing.error());
      break;
    }
    struct stat info {};
    if (::fstatat(from, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!changed_meanwhile(errno)) result = system_failure(errno);
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      UniqueFd source = open_folder_at(from, entry->d_name);
      if (!source.valid()) {
        if (!changed_meanwhile(errno)) result = system_failure(errno);
        continue;
      }
      UniqueFd target;
      {
        const MadeAs made(owner);
        if (::mkdirat(to, entry->d_name, 0700) == 0) target = open_folder_at(to, entry->d_name);
      }
      if (!target.valid()) {
        result = system_failure(errno);
        continue;
      }
      UniqueFd before = previous >= 0 ? open_folder_at(previous, entry->d_name) : UniqueFd();
      result = copy_tree(source.get(), target.get(), before.get(), depth + 1, owner);
      const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
      const MadeAs made(owner);
      if (result && (::fchmod(target.get(), (info.st_mode & 01777) | 0700) != 0 ||
                     ::futimens(target.get(), times.data()) != 0)) {
        result = system_failure(errno);
      }
    } else if (S_ISREG(info.st_mode)) {
      if (unchanged_since(previous, entry->d_name, info) && ::linkat(previous, entry->d_name, to, entry->d_name, 0) == 0) {
        continue;
      }
      result = copy_file_at(from, to, entry->d_name, owner);
    } else if (S_ISLNK(info.st_mode)) {
      std::array<char, PATH_MAX> target{};
      const ssize_t length = ::readlinkat(from, entry->d_name, target.data(), target.size() - 1);
      if (length < 0) {
        if (!changed_meanwhile(errno)) result = system_failure(errno);
        continue;
      }
      const MadeAs made(owner);
      if (::symlinkat(target.data(), to, entry->d_name) != 0) result = system_failure(errno);
    }
    // Pipes, sockets and devices live only while the sandbox runs.
  }
  return result;
}

// The sizes of the regular files under `folder` added up, links not
// followed (a link's target may be outside the layer). What vanishes
// meanwhile is not counted; nothing when `folder` itself cannot be listed.
std::optional<std::uint64_t> tree_bytes(int folder, int depth) {
  Listing listing(folder);
  if (listing.error() != 0) return std::nullopt;
  std::uint64_t total = 0;
  while (const dirent* entry = listing.next()) {
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) {
      total += static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISDIR(info.st_mode) && depth < kDepthLimit) {
      if (UniqueFd inner = open_folder_at(folder, entry->d_name); inner.valid()) {
        total += tree_bytes(inner.get(), depth + 1).value_or(0);
      }
    }
  }
  return total;
}

}  // namespace

std::uint64_t layer_size_for(std::uint64_t memory_bytes) {
  return memory_bytes == 0 ? kLayerLimitBytes : std::min(kLayerLimitBytes, memory_bytes / 2);
}

// The sandbox's home, reached from its own root one folder at a time. The
// process's folder in /proc is opened first and its parent checked after:
// once opened, the folder stands for that process alone, and its root can no
// longer be reached through it once the process has ended.
std::expected<UniqueFd, std::string> open_running_home(SandboxProcess sandbox, std::string_view home) {
  UniqueFd process(::open(fmt::format("/proc/{}", sandbox.inside).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!process.valid()) return system_failure(errno);
  const auto parent = process_stat_field(sandbox.inside, 4);
  if (!parent || std::atol(parent->c_str()) != sandbox.job) return std::unexpected("the sandbox has ended");
  UniqueFd folder(::openat(process.get(), "root", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return system_failure(errno);
  for (const auto& part : fs::path(home).relative_path()) {
    UniqueFd next = open_folder_at(folder.get(), part.c_str());
    if (!next.valid()) return system_failure(errno);
    folder = std::move(next);
  }
  return folder;
}

std::expected<void, std::string> restore_layer(const fs::path& saved, const UniqueFd& running_home,
                                               std::optional<LayerOwner> owner) {
  UniqueFd from(::open(saved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!from.valid()) return errno == ENOENT ? std::expected<void, std::string>() : system_failure(errno);
  return copy_tree(from.get(), running_home.get(), -1, 0, owner ? &*owner : nullptr);
}

std::expected<void, std::string> save_layer(const UniqueFd& running_home, const fs::path& saved, LayerSave kind) {
  fs::path saving = saved;
  saving += kSavingSuffix;
  std::error_code error;
  fs::remove_all(saving, error);
  if (error || !fs::create_directory(saving, error)) return std::unexpected(error.message());
  UniqueFd to(::open(saving.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  UniqueFd previous = kind == LayerSave::reusing_unchanged
                          ? UniqueFd(::open(saved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
                          : UniqueFd();
  auto copied = to.valid() ? copy_tree(running_home.get(), to.get(), previous.get(), 0, nullptr) : system_failure(errno);
  // What was kept stays until the whole new copy exists: then the two trade
  // places in one step and the old one goes.
  if (copied && ::renameat2(AT_FDCWD, saving.c_str(), AT_FDCWD, saved.c_str(), RENAME_EXCHANGE) != 0) {
    copied = errno == ENOENT && ::rename(saving.c_str(), saved.c_str()) == 0 ? std::expected<void, std::string>()
                                                                           : system_failure(errno);
  }
  fs::remove_all(saving, error);
  return copied;
}

std::optional<std::uint64_t> layer_bytes(const UniqueFd& running_home) { return tree_bytes(running_home.get(), 0); }

std::optional<std::uint64_t> saved_layer_bytes(const fs::path& saved) {
  const UniqueFd home(::open(saved.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!home.valid()) return std::nullopt;
  return tree_bytes(home.get(), 0);
}

}  // namespace elvast::devices
