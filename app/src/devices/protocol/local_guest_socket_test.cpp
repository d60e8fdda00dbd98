/*
 * Real local sockets in temporary folders exercise both ends of the channel: binding the listener
 * and connecting to it. The tests go through the refusals, a plain connection, the preparing of
 * the folder, things planted in the socket's or folder's place, and a path too long for a socket
 * address. Connections are observed at the listener, so a refusal counts only if nothing arrived
 * there either.
 */
#include "devices/protocol/local_guest_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/temp_folder.h"
#include "devices/protocol/test_local_socket.h"

namespace elvast::devices {
namespace {

TEST(LocalGuestSocket, RefusalsAreWordedByTheSystemError) {
  struct Case {
    int error;
    std::string message;
  };
  // EMFILE has no case of its own, so it shows the default wording with the system's text in
  // brackets.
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
  // The folder is there but the socket is not, so opening the socket fails with ENOENT.
  EXPECT_EQ(connect_local_guest(socket_path).error().message,
            "The sandbox's channel was not found; it may still be starting.");

  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket is bound but not yet listening, so the file passes the checks and the connect
  // itself is refused.
  EXPECT_EQ(connect_local_guest(socket_path).error().message, "The sandbox is not listening on its channel yet.");

  ASSERT_EQ(::listen(listener.get(), 4), 0);
  // The connect succeeds before anything accepts it, because the kernel queues it in the
  // listener's backlog. That lets one thread play both sides.
  auto stream = connect_local_guest(socket_path);
  ASSERT_TRUE(stream) << stream.error().message;
  UniqueFd accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.valid());
  ASSERT_TRUE(stream->writer->write_all("PING\n"));
  char received[8] = {};
  // The five bytes of "PING\n" are already waiting, so this receive does not block.
  EXPECT_EQ(::recv(accepted.get(), received, sizeof received, 0), 5);
}

using testing::connection_waiting;
using testing::listening_socket_at;

// The folder is made this account's alone and emptied of what an earlier run
// left, and the socket bound there takes the connection.
TEST(LocalGuestSocket, TheGuestsSocketIsBoundInAnEmptiedFolderOfThisAccountsAlone) {
  TempFolder base;
  const auto channel = base / "channel";
  // A folder within a folder, so that emptying the channel has to go down into it.
  std::filesystem::create_directories(channel / "left" / "behind");
  std::ofstream(channel / "planted") << "x";
  ::chmod(channel.c_str(), 0777);
  auto listener = listen_for_guest(channel / "guest.sock");
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_EQ(std::filesystem::status(channel).permissions(), std::filesystem::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(channel)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"guest.sock"});
  // The stream is closed at the end of this statement, yet its connection stays in the listener's
  // queue for the next check.
  EXPECT_TRUE(connect_local_guest(channel / "guest.sock"));
  EXPECT_TRUE(connection_waiting(*listener));

  std::filesystem::remove_all(channel);
  // The link's target does not exist, but mkdir still reports that the name is taken. The refusal
  // then comes from opening the folder without following links.
  std::filesystem::create_directory_symlink(base / "elsewhere", channel);
  EXPECT_FALSE(listen_for_guest(channel / "guest.sock")) << "a link in the folder's place is not followed";
}

// Whatever stands in the socket's place, the connection goes nowhere: not to
// the socket a link names, whose listener would otherwise get the person's
// typing and files.
TEST(LocalGuestSocket, ALinkOrAnythingButTheSocketInItsPlaceIsNotConnectedTo) {
  TempFolder base;
  // One listener serves every case, and none of them may leave a connection in its queue.
  UniqueFd decoy = listening_socket_at(base / "decoy.sock");
  const auto channel = base / "channel";
  const auto socket = channel / "guest.sock";
  const std::string refused = "The sandbox's channel is not the socket this computer made, so it was not used.";
  const std::string foreign = "The sandbox's channel folder is not this account's own, so it was not used.";
  struct Case {
    std::string planted;
    std::function<void()> plant;
    std::string message;
  };
  // The cases run in order and the link in the folder's place must stay last: it renames the
  // decoy's socket, which the links of earlier cases name.
  const Case cases[] = {
      {"a link to another socket", [&] { std::filesystem::create_symlink(base / "decoy.sock", socket); }, refused},
      {"a file", [&] { std::ofstream(socket) << "x"; }, refused},
      {"a pipe", [&] { ::mkfifo(socket.c_str(), 0600); }, refused},
      {"a folder", [&] { std::filesystem::create_directory(socket); }, refused},
      {"a folder others may change", [&] {
         // The folder is checked before its contents, so the refusal speaks of the folder although
         // a link lies in it too.
         std::filesystem::create_symlink(base / "decoy.sock", socket);
         ::chmod(channel.c_str(), 0777);
       }, foreign},
      {"a link in the folder's place", [&] {
         // Renamed to "guest.sock", the decoy would be reached through the linked folder under the
         // very path asked for, if the link were followed.
         std::filesystem::remove(channel);
         std::filesystem::create_directory_symlink(base.path(), channel);
         std::filesystem::rename(base / "decoy.sock", base / "guest.sock");
       }, foreign},
  };
  for (const auto& [planted, plant, message] : cases) {
    SCOPED_TRACE(planted);
    std::filesystem::remove_all(channel);
    // A fresh folder for each case, with its mode set outright: a umask that let the group write
    // would otherwise cause the folder's refusal and hide what the case plants.
    std::filesystem::create_directory(channel);
    ::chmod(channel.c_str(), 0700);
    plant();
    auto connected = connect_local_guest(socket);
    if (connected) ADD_FAILURE() << "connected through " << planted;
    else EXPECT_EQ(connected.error(), api_error(503, message));
    // The message alone would not show a connection that was made and then dropped.
    EXPECT_FALSE(connection_waiting(decoy));
  }
}

// A sandbox folder deep enough that its socket's path does not fit a socket
// address is still reached, through the folder.
TEST(LocalGuestSocket, ReachesASocketWhosePathIsLongerThanAnAddressHolds) {
  TempFolder folder;
  // Each round adds 26 characters, so the path ends well past the 108 bytes a socket address holds
  // on Linux.
  std::filesystem::path deep = folder.path();
  while (deep.string().size() < 150) deep /= "a-rather-long-folder-name";
  std::filesystem::create_directories(deep);
  const std::string cwd = std::filesystem::current_path();
  // The long path cannot be bound as it is, so the socket is bound by its short name from within
  // the folder.
  std::filesystem::current_path(deep);
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "guest.sock");
  // The result is kept and asserted only after the working folder is put back. It belongs to the
  // whole process, and a failed assertion here would return with it still changed.
  const bool bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(bound);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  EXPECT_TRUE(connect_local_guest(deep / "guest.sock"));
}

}  // namespace
}  // namespace elvast::devices
