#pragma once
// Starts the window shell the person sees: the desktop web view when there
// is a display, else Chromium (headless).
#include <memory>

#include "app/web_view_start.h"
#include "shell/window_shell.h"

namespace elvast {

shell::Result<std::unique_ptr<shell::WindowShell>> start_desktop_shell(const WebViewStart& start);

}  // namespace elvast
