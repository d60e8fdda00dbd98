/*
 * Turns a typed account, host and port into a checked endpoint and gives it a short label. User,
 * host and port are checked in that order and the first bad one decides the error.
 */
#include "devices/remote/remote_endpoint.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"

namespace elvast::devices {
namespace {

// Spelled out because std::isalnum follows the locale and is undefined for negative char values.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool valid_user(std::string_view user) {
  // A leading "-" is refused because a program could take the value for an option.
  if (user.empty() || user.size() > 32 || user.front() == '-') return false;
  return std::all_of(user.begin(), user.end(), [](char c) { return ascii_alnum(c) || c == '_' || c == '-' || c == '.'; });
}

bool valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '-') return false;
  // The colon is there for IPv6 addresses; an underscore is refused.
  return std::all_of(host.begin(), host.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == ':'; });
}

}  // namespace

std::expected<RemoteEndpoint, ApiError> check_remote_endpoint(std::string_view user, std::string_view host,
                                                              std::int64_t port) {
  std::string trimmed_user = trim_unicode(user);
  if (!valid_user(trimmed_user)) {
    return std::unexpected(api_error(400, "Give the account name on that computer (letters, digits, '_', '-' or '.')."));
  }
  std::string trimmed_host = trim_unicode(host);
  // A view into trimmed_host, which must stay unchanged until the copy in the return. Brackets
  // need not pair up, and "[]" becomes empty and is refused.
  std::string_view bare = trimmed_host;
  while (bare.starts_with('[')) bare.remove_prefix(1);
  while (bare.ends_with(']')) bare.remove_suffix(1);
  if (!valid_host(bare)) return std::unexpected(api_error(400, "Give a host name or address without spaces."));
  // Checked at 64 bits before the cast, which would turn 65536 into 0.
  if (port < 1 || port > 65535) return std::unexpected(api_error(400, "Give a port between 1 and 65535."));
  return RemoteEndpoint{std::move(trimmed_user), std::string(bare), static_cast<std::uint16_t>(port)};
}

std::string endpoint_label(const RemoteEndpoint& endpoint) {
  // 22 is the default port of ssh and is left out.
  if (endpoint.port == 22) return fmt::format("{}@{}", endpoint.user, endpoint.host);
  return fmt::format("{}@{}:{}", endpoint.user, endpoint.host, endpoint.port);
}

}  // namespace elvast::devices
