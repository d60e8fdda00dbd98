#include "core/site_address.h"

#include "core/url.h"

namespace elvast {

std::expected<std::string, std::string> check_site_address(std::string_view address) {
  auto url = parse_url(address);
  if (!url) return std::unexpected("That address is not valid.");
  if (url->scheme == "https") return url->href();
  if (url->scheme == "http") {
    if (url->host == "127.0.0.1" || url->host == "localhost" || url->host == "[::1]") return url->href();
    return std::unexpected("Sites open over HTTPS, except a preview on this computer.");
  }
  // data, file, blob, javascript, the shell's asset scheme and every other scheme.
  return std::unexpected("That address cannot be opened.");
}

}  // namespace elvast
