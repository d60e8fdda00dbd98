#pragma once
// The process entry: chooses the role, reads the start flags, builds the
// built-in configuration and App, and runs either the automation run or the
// window shell's event loop.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/app.h"
#include "app/web_view_start.h"
#include "shell/window_shell.h"

namespace elvast {

// Starts the window shell once the web view options are known (the data
// folder holds the browser profile; test mode opens the debugging port), or
// gives the sentence why it cannot start. It runs on the process's first
// thread while App is still being built on another.
using ShellFactory = std::function<shell::Result<std::unique_ptr<shell::WindowShell>>(const WebViewStart& start)>;

struct EntryParts {
  ShellFactory start_shell;
};

// Runs the program with the arguments after the program path and gives the
// process's exit code.
int run_program(std::span<const std::string_view> arguments, const EntryParts& parts);

}  // namespace elvast
