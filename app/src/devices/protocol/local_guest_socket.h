#pragma once
// The channel to a bubblewrap sandbox's guest agent: a local stream socket
// the agent listens on inside the sandbox's own folder, reachable from this
// computer's side only through that folder.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>

#include "core/api_error.h"
#include "devices/protocol/guest_stream.h"

namespace elvast::devices {

// Connects within the guest socket time-out (20 s), with 20 s send and
// receive time-outs on the stream. Every refusal is 503, worded by errno.
std::expected<GuestStream, ApiError> connect_local_guest(const std::filesystem::path& socket);

// The refusal of a connection that failed with `error_number`.
ApiError local_guest_refusal(int error_number);

}  // namespace elvast::devices
