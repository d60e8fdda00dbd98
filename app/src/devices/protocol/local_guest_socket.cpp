#include "devices/protocol/local_guest_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

namespace elvast::devices {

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

std::expected<GuestStream, ApiError> connect_local_guest(const std::filesystem::path& socket_path) {
  // A socket path longer than the address can hold is reached through its
  // folder, opened here and named by its descriptor.
  UniqueFd folder(::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return std::unexpected(local_guest_refusal(errno));
  const std::string path = fmt::format("/proc/self/fd/{}/{}", folder.get(), socket_path.filename().string());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::unexpected(local_guest_refusal(ENAMETOOLONG));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.valid()) {
    return std::unexpected(api_error(503, fmt::format("This computer refused a local socket ({}).", system_error_text(errno))));
  }
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
