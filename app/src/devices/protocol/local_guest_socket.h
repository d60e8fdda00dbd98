#pragma once
// The channel to a bubblewrap sandbox's guest agent: a local stream socket in
// the sandbox's channel folder on this computer's side. This program binds it
// and hands the listening socket to the agent, so nothing inside the sandbox
// can name, move or replace it: the folder is never bound into the sandbox.
// The folder is this account's alone, and a connection goes only to a socket
// this account owns there, never through a link.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>

#include "core/api_error.h"
#include "devices/protocol/guest_stream.h"
#include "platform/unique_fd.h"

namespace elvast::devices {

// Makes the socket's folder this account's alone (mode 0700, refusing a link
// or another account's folder), empties it of whatever was left there and
// binds a listening socket at `socket`, to be handed to the guest agent.
std::expected<UniqueFd, std::string> listen_for_guest(const std::filesystem::path& socket);

// Connects within the guest socket time-out (20 s), with 20 s send and
// receive time-outs on the stream. Every refusal is 503, worded by errno;
// a folder or socket that is not this account's own, a link or anything but
// a socket is refused without being connected to.
std::expected<GuestStream, ApiError> connect_local_guest(const std::filesystem::path& socket);

// The refusal of a connection that failed with `error_number`.
ApiError local_guest_refusal(int error_number);

}  // namespace elvast::devices
