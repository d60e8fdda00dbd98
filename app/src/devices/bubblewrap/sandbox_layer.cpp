#include "devices/bubblewrap/sandbox_layer.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "devices/bubblewrap/layer_copy.h"
#include "platform/process_stat.h"
#include "platform/unique_fd.h"

namespace elvast::devices {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSavingSuffix = ".saving";
// What a save leaves free on this computer's disk: it fails rather than fill
// the person's disk for every other program.
constexpr std::uint64_t kDiskKeptFree = 512ull << 20;

std::unexpected<std::string> system_failure(int error_number) {
  return std::unexpected(system_error_text(error_number));
}

UniqueFd open_folder(const fs::path& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The room the disk holding `folder` has to spare for a save.
std::uint64_t room_to_spare(const fs::path& folder) {
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) != 0) return 0;
  const std::uint64_t free = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
  return free > kDiskKeptFree ? free - kDiskKeptFree : 0;
}

}  // namespace

std::uint64_t layer_size_for(std::uint64_t memory_bytes) {
  return memory_bytes == 0 ? kLayerLimitBytes : std::min(kLayerLimitBytes, memory_bytes / 2);
}

std::uint64_t temporary_size_for(std::uint64_t layer_bytes) {
  return std::min((kSandboxLimits.memory_mib << 20) / 4, layer_bytes / 4);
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
  UniqueFd from = open_folder(saved);
  if (!from.valid()) return errno == ENOENT ? std::expected<void, std::string>() : system_failure(errno);
  // Bounded by the running home's own size, which refuses what does not fit.
  TreeCopy copy(running_home.get(), owner ? &*owner : nullptr, {});
  return copy.copy(from.get(), running_home.get(), -1, "");
}

std::expected<LayerSaved, std::string> save_layer(const UniqueFd& running_home, const fs::path& saved, LayerSave kind,
                                                  std::uint64_t layer_bytes) {
  fs::path saving = saved;
  saving += kSavingSuffix;
  std::error_code error;
  fs::remove_all(saving, error);
  if (error || !fs::create_directory(saving, error)) return std::unexpected(error.message());
  UniqueFd to = open_folder(saving);
  UniqueFd previous = kind == LayerSave::reusing_unchanged ? open_folder(saved) : UniqueFd();
  TreeCopy copy(to.get(), nullptr, {layer_bytes, room_to_spare(saving)});
  std::expected<void, std::string> copied =
      to.valid() ? copy.copy(running_home.get(), to.get(), previous.get(), "") : system_failure(errno);
  // What was kept stays until the whole new copy exists: then the two trade
  // places in one step and the old one goes.
  if (copied && ::renameat2(AT_FDCWD, saving.c_str(), AT_FDCWD, saved.c_str(), RENAME_EXCHANGE) != 0) {
    copied = errno == ENOENT && ::rename(saving.c_str(), saved.c_str()) == 0 ? std::expected<void, std::string>()
                                                                           : system_failure(errno);
  }
  fs::remove_all(saving, error);
  if (!copied) return std::unexpected(copied.error());
  return LayerSaved{copy.bytes(), copy.left_out(), copy.left_out_reason()};
}

std::optional<std::uint64_t> layer_bytes(const UniqueFd& running_home) {
  auto counted = tree_bytes(running_home.get());
  return counted ? std::optional(*counted) : std::nullopt;
}

std::optional<std::uint64_t> saved_layer_bytes(const fs::path& saved) {
  const UniqueFd home = open_folder(saved);
  if (!home.valid()) return std::nullopt;
  auto counted = tree_bytes(home.get());
  return counted ? std::optional(*counted) : std::nullopt;
}

}  // namespace elvast::devices
