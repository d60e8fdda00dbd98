#pragma once
// Starts the Chromium window shell.
#include <memory>

#include "app/web_view_start.h"
#include "shell/window_shell.h"

namespace elvast {

// The browser keeps its profile inside the data folder and opens the
// debugging port only when the fixture asks for one.
shell::Result<std::unique_ptr<shell::WindowShell>> start_chromium_shell(const WebViewStart& start);

}  // namespace elvast
