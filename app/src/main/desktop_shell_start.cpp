#include "main/desktop_shell_start.h"

#include <cstdio>
#include <cstdlib>

#include "main/chromium_start.h"
#include "platform/webkit/webkit_shell.h"

namespace elvast {

shell::Result<std::unique_ptr<shell::WindowShell>> start_desktop_shell(const WebViewStart& start) {
  if (!webkit::display_available()) return start_chromium_shell(start);
  webkit::WebKitOptions options;
  options.data_folder = start.profile_folder;
  // Only test mode lets a driver take the program's views, and only when a
  // driver started the program (it names the inspector it listens on).
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  options.automation = start.test_mode && inspector != nullptr && *inspector != '\0';
  auto shell = webkit::WebKitShell::start(std::move(options));
  if (shell) return std::unique_ptr<shell::WindowShell>(std::move(*shell));
  std::fprintf(stderr, "Elvast: %s Falling back to a browser.\n", shell.error().c_str());
  return start_chromium_shell(start);
}

}  // namespace elvast
