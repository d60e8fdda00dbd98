#include "devices/protocol/local_guest_socket.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include <gtest/gtest.h>

#include "core/temp_folder.h"

namespace elvast::devices {
namespace {

TEST(LocalGuestSocket, RefusalsAreWordedByTheSystemError) {
  struct Case {
    int error;
    std::string message;
  };
  const Case cases[] = {
      {EACCES, "This computer refused the channel: the sandbox's socket is not open to this account."},
      {EPERM, "This computer refused the channel: the sandbox's socket is not open to this account."},
      {ENOENT, "The sandbox's channel was not found; it may still be starting."},
      {ECONNREFUSED, "The sandbox is not listening on its channel yet."},
      {ETIMEDOUT, "The sandbox did not take the channel in time."},
      {EMFILE, "The sandbox channel could not be opened (Too many open files)."},
  };
  for (const auto& [error, message] : cases) EXPECT_EQ(local_guest_refusal(error), api_error(503, message)) << error;
}

TEST(LocalGuestSocket, ConnectsOnlyToAListeningGuestWithTheTimeOutsSet) {
  TempFolder folder;
  const auto socket_path = folder / "guest.sock";
  EXPECT_EQ(connect_local_guest(socket_path).error().message,
            "The sandbox's channel was not found; it may still be starting.");

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(connect_local_guest(socket_path).error().message, "The sandbox is not listening on its channel yet.");

  ASSERT_EQ(::listen(listener.get(), 4), 0);
  auto stream = connect_local_guest(socket_path);
  ASSERT_TRUE(stream) << stream.error().message;
  UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  ASSERT_TRUE(stream->writer->write_all("PING\n"));
  char received[8] = {};
  EXPECT_EQ(::recv(accepted.get(), received, sizeof received, 0), 5);
}

// A sandbox folder deep enough that its socket's path does not fit a socket
// address is still reached, through the folder.
TEST(LocalGuestSocket, ReachesASocketWhosePathIsLongerThanAnAddressHolds) {
  TempFolder folder;
  std::filesystem::path deep = folder.path();
  while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "guest.sock");
  const bool bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(bound);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  EXPECT_TRUE(connect_local_guest(deep / "guest.sock"));
}

}  // namespace
}  // namespace elvast::devices
