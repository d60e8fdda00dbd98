#pragma once
// The window command `desktop_window` of the browser's shell page: it acts on
// the window whose shell page calls it.
#include "commands/command_bodies.h"
#include "commands/window_environment.h"

namespace elvast {

// Answers the actions identity, focus, open and close; the actions that need
// window state the shell does not expose yet (list, state, minimize,
// toggleMaximize, adopted, closeConfirmed) answer that they are not available.
CommandAnswer run_desktop_window(const WindowEnvironment& environment, const CommandContext& context,
                                 const DesktopWindowArgs& args);

// Plugs the window command into the command bodies.
void plug_window_commands(CommandBodies& bodies, WindowEnvironment environment);

}  // namespace elvast
