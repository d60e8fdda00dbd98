#include "platform/system_browser.h"

#include "platform/desktop_open.h"

namespace elvast {

std::expected<void, std::string> open_in_system_browser(std::string_view address) {
  // Anything else could be a local file or a program the opener would run.
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    return std::unexpected(std::string("Only web addresses can be opened in the browser."));
  }
  return open_with_desktop(std::string(address));
}

}  // namespace elvast
