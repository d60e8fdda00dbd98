#pragma once
// Plugs the shell window's commands: its tabs, saved state, windows, popups,
// modal state, sign-out, profile, settings and the unsaved-work question.
#include "app/app.h"
#include "commands/command_bodies.h"
#include "commands/window_environment.h"

namespace elvast::browser {

void plug_browser_commands(CommandBodies& bodies, AppHandle& handle, WindowEnvironment environment);

}  // namespace elvast::browser
