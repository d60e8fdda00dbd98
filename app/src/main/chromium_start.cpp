#include "main/chromium_start.h"

#include "hosted/certificate_pin.h"
#include "platform/chromium/chromium_shell.h"

namespace elvast {

shell::Result<std::unique_ptr<shell::WindowShell>> start_chromium_shell(const WebViewStart& start) {
  chromium::ChromiumOptions options;
  options.user_data_folder = start.profile_folder;
  options.remote_debugging_port = start.debug_port;
  // Test mode's site and services present the fixture's own certificate; the
  // browser trusts that one key and nothing more.
  if (start.trusted_certificate) {
    if (auto pin = certificate_spki_pin(*start.trusted_certificate)) {
      options.extra_arguments.push_back("--ignore-certificate-errors-spki-list=" + *pin);
    }
  }
  auto shell = chromium::ChromiumShell::start(std::move(options));
  if (!shell) return std::unexpected(shell.error());
  return std::unique_ptr<shell::WindowShell>(std::move(*shell));
}

}  // namespace elvast
