#pragma once
// Starts the Chromium window shell for the App that start-up built.
#include <memory>

#include "app/app.h"
#include "shell/window_shell.h"

namespace elvast {

// The browser keeps its profile inside the data folder and opens the
// debugging port only when the fixture asks for one.
shell::Result<std::unique_ptr<shell::WindowShell>> start_chromium_shell(const App& app);

}  // namespace elvast
