#pragma once
// A checked account name, host and port of a remote computer: the only form
// in which an address reaches an OpenSSH command line.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/api_error.h"

namespace elvast::devices {

struct RemoteEndpoint {
  std::string user;
  std::string host;  // without surrounding square brackets
  std::uint16_t port = 22;

  bool operator==(const RemoteEndpoint&) const = default;
};

// Trims the account name and host, takes the brackets off an IPv6 host and
// checks the characters, lengths and port range; every refusal is a 400 that
// names what to give. None of the three can begin with "-", so none can be
// read as an option by ssh.
std::expected<RemoteEndpoint, ApiError> check_remote_endpoint(std::string_view user, std::string_view host,
                                                              std::int64_t port);

// user@host, with ":port" when the port is not 22.
std::string endpoint_label(const RemoteEndpoint& endpoint);

}  // namespace elvast::devices
