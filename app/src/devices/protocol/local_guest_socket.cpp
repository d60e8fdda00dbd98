#include "devices/protocol/local_guest_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace elvast::devices {
namespace {

constexpr int kBacklog = 16;
// The refusals of what the channel folder holds in place of its socket.
constexpr std::string_view kForeignFolder = "The sandbox's channel folder is not this account's own, so it was not used.";
constexpr std::string_view kNotTheSocket = "The sandbox's channel is not the socket this computer made, so it was not used.";

// The channel folder, held open, once it is known to be this account's and
// writable by no one else. Opening it never follows a link in its place.
std::expected<UniqueFd, ApiError> open_channel_folder(const std::filesystem::path& folder, int flags) {
  UniqueFd opened(::open(folder.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!opened.valid()) {
    return std::unexpected(errno == ELOOP || errno == ENOTDIR ? api_error(503, std::string(kForeignFolder))
                                                              : local_guest_refusal(errno));
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(local_guest_refusal(errno));
  if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    return std::unexpected(api_error(503, std::string(kForeignFolder)));
  }
  return opened;
}

// The address of a path reached through an open descriptor.
std::expected<sockaddr_un, ApiError> address_through(int fd, std::string_view rest) {
  const std::string path = rest.empty() ? fmt::format("/proc/self/fd/{}", fd) : fmt::format("/proc/self/fd/{}/{}", fd, rest);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::unexpected(local_guest_refusal(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

ApiError local_guest_refusal(int error_number) {
  switch (error_number) {
    case EACCES:
    case EPERM:
      return api_error(503, "This computer refused the channel: the sandbox's socket is not open to this account.");
    case ENOENT:
    case ENOTDIR:
      return api_error(503, "The sandbox's channel was not found; it may still be starting.");
    case ECONNREFUSED:
      return api_error(503, "The sandbox is not listening on its channel yet.");
    case ETIMEDOUT:
    case EAGAIN:
      return api_error(503, "The sandbox did not take the channel in time.");
    default:
      return api_error(503, fmt::format("The sandbox channel could not be opened ({}).", system_error_text(error_number)));
  }
}

std::expected<UniqueFd, std::string> listen_for_guest(const std::filesystem::path& socket_path) {
  const std::filesystem::path folder = socket_path.parent_path();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error_text(errno));
  // Made by this account, so it may be set to this account alone.
  UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!held.valid() || ::fstat(held.get(), &info) != 0) return std::unexpected(system_error_text(errno));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::string(kForeignFolder));
  if (::fchmod(held.get(), 0700) != 0) return std::unexpected(system_error_text(errno));
  // Nothing of an earlier run stays beside the new socket.
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::filesystem::remove_all(entry->path(), error);
    if (error) return std::unexpected(error.message());
  }
  if (error) return std::unexpected(error.message());
  const std::string name = socket_path.filename().string();
  auto address = address_through(held.get(), name);
  if (!address) return std::unexpected(address.error().message);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() || ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::fchmodat(held.get(), name.c_str(), 0600, 0) != 0 || ::listen(listener.get(), kBacklog) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  return listener;
}

std::expected<GuestStream, ApiError> connect_local_guest(const std::filesystem::path& socket_path) {
  auto folder = open_channel_folder(socket_path.parent_path(), O_PATH);
  if (!folder) return std::unexpected(folder.error());
  // The socket is opened itself (a link in its place is opened as the link),
  // checked, and connected to through that same descriptor: what is checked
  // is what is reached, whatever the folder holds a moment later.
  UniqueFd target(::openat(folder->get(), socket_path.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!target.valid()) return std::unexpected(local_guest_refusal(errno));
  struct stat info {};
  if (::fstat(target.get(), &info) != 0) return std::unexpected(local_guest_refusal(errno));
  if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return std::unexpected(api_error(503, std::string(kNotTheSocket)));
  auto address = address_through(target.get(), {});
  if (!address) return std::unexpected(address.error());

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) {
    return std::unexpected(api_error(503, fmt::format("This computer refused a local socket ({}).", system_error_text(errno))));
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // A full backlog makes a local connect wait (EAGAIN) instead of refusing.
    if (errno != EAGAIN && errno != EINPROGRESS) return std::unexpected(local_guest_refusal(errno));
    pollfd waiting{socket.get(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(kGuestSocketTimeout.count()));
    int error = ready == 1 ? 0 : ETIMEDOUT;
    socklen_t length = sizeof error;
    if (ready == 1 && ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) return std::unexpected(local_guest_refusal(error));
  }
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto stream = split_guest_socket(std::move(socket));
  if (!stream) return std::unexpected(api_error(503, fmt::format("The sandbox channel could not be opened ({}).", stream.error())));
  return std::move(*stream);
}

}  // namespace elvast::devices
