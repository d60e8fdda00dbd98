#include "main/desktop_shell_start.h"

#include <cstdio>
#include <cstdlib>

#include "main/chromium_start.h"
#include "platform/webkit/webkit_shell.h"

namespace elvast {

shell::Result<std::unique_ptr<shell::WindowShell>> start_desktop_shell(const App& app) {
  if (!webkit::display_available()) return start_chromium_shell(app);
  webkit::WebKitOptions options;
  options.data_folder = app.webview_data_folder.value_or(app.data_folder / "webview");
  // Only test mode lets a driver take the program's views, and only when a
  // driver started the program (it names the inspector it listens on).
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  options.automation = app.fixture.has_value() && inspector != nullptr && *inspector != '\0';
  auto shell = webkit::WebKitShell::start(std::move(options));
  if (shell) return std::unique_ptr<shell::WindowShell>(std::move(*shell));
  std::fprintf(stderr, "Elvast: %s Falling back to a browser.\n", shell.error().c_str());
  return start_chromium_shell(app);
}

}  // namespace elvast
