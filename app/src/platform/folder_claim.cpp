#include "platform/folder_claim.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/sha256.h"
#include "core/try.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

constexpr char kLockName[] = "window.lock";
// A line longer than this is no request of ours.
constexpr std::size_t kLongestLine = 4096;
// A peer gets this long to send its line once connected.
constexpr auto kLineTime = std::chrono::seconds(2);

// The socket's address: a name in the abstract namespace drawn from the
// folder's path, so nothing is left in the folder by a holder that died, and
// a copy of the folder elsewhere is a folder of its own.
struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

SocketAddress socket_address(const fs::path& folder) {
  std::error_code error;
  fs::path path = fs::weakly_canonical(folder, error);
  if (error) path = folder.lexically_normal();
  const std::string name = "elvast-window-" + sha256_hex(path.string()).substr(0, 32);
  SocketAddress made;
  made.address.sun_family = AF_UNIX;
  // A leading zero byte names the abstract namespace; the name is not ended by one.
  std::memcpy(made.address.sun_path + 1, name.data(), name.size());
  made.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return made;
}

const sockaddr* as_address(const SocketAddress& made) { return reinterpret_cast<const sockaddr*>(&made.address); }

bool same_user(int peer) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  return ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

void set_receive_time(int socket, std::chrono::milliseconds limit) {
  timeval time{};
  time.tv_sec = static_cast<time_t>(limit.count() / 1000);
  time.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &time, sizeof(time));
}

// One line without its line feed; none when the peer sent none in time.
std::optional<std::string> read_line(const UniqueFd& peer) {
  std::string line;
  char buffer[512];
  while (line.size() <= kLongestLine) {
    auto got = peer.read_some(buffer);
    if (!got || *got == 0) return std::nullopt;
    line.append(buffer, *got);
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
  return std::nullopt;
}

// Each claim's stop is an event the waiting `next_request` polls beside the
// socket, since closing a socket another thread waits on wakes nobody.
std::expected<UniqueFd, std::string> stop_event() {
  UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!event.valid()) return std::unexpected(system_error_text(errno));
  return event;
}

}  // namespace

void FolderClaim::Request::answer(const std::string& line) {
  ignore_failure(peer_.write_all(line + "\n"), "a start that stopped waiting needs no answer");
  peer_.reset();
}

FolderClaim::~FolderClaim() {
  if (listener_.valid()) stop_listening();
}

std::optional<FolderClaim::Request> FolderClaim::next_request() {
  while (listener_.valid() && stop_.valid()) {
    pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (waits[1].revents != 0) return std::nullopt;
    UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer.valid() || !same_user(peer.get())) continue;
    set_receive_time(peer.get(), kLineTime);
    auto line = read_line(peer);
    if (line) return Request(std::move(peer), std::move(*line));
  }
  return std::nullopt;
}

void FolderClaim::stop_listening() {
  if (!stop_.valid()) return;
  // Closing the socket would free its name while a `next_request` may still
  // wait on it: its name goes with the claim. Until then a later start's
  // connection is taken but never answered, and it waits for the folder.
  // A counter that was never read cannot be full: the write cannot fail.
  ::eventfd_write(stop_.get(), 1);
}

std::expected<FolderClaim, ClaimError> claim_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(ClaimError{false, error.message()});
  auto lock = try_lock_file(folder / kLockName);
  if (!lock) return std::unexpected(ClaimError{lock.error().busy, lock.error().message});
  const auto address = socket_address(folder);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid() || ::bind(listener.get(), as_address(address), address.length) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return std::unexpected(ClaimError{false, system_error_text(errno)});
  }
  auto stop = stop_event();
  if (!stop) return std::unexpected(ClaimError{false, stop.error()});
  return FolderClaim(std::move(*lock), std::move(listener), std::move(*stop));
}

std::expected<std::string, std::string> ask_folder_holder(const fs::path& folder, const std::string& line,
                                                          std::chrono::milliseconds patience) {
  const auto address = socket_address(folder);
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(system_error_text(errno));
  if (::connect(socket.get(), as_address(address), address.length) != 0) {
    return std::unexpected(system_error_text(errno));
  }
  if (!same_user(socket.get())) return std::unexpected("The program holding the folder runs as another user.");
  if (auto sent = socket.write_all(line + "\n"); !sent) return std::unexpected(sent.error());
  set_receive_time(socket.get(), patience);
  auto answer = read_line(socket);
  if (!answer) return std::unexpected("The program holding the folder gave no answer.");
  return *answer;
}

}  // namespace elvast
