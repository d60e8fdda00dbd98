#pragma once
// Commands that tell a page about this computer's desktop identity.
#include <filesystem>

#include "commands/command_bodies.h"

namespace elvast {

// The shortcut that would start this program on a launch target: the
// program's own path and ["--open", <normalised target>], or "That launch
// target is not supported.". Writes nothing.
CommandAnswer run_desktop_shortcut(const std::filesystem::path& program, const DesktopShortcutArgs& args);

// This program's executable, or "elvast" when its path cannot be found.
std::filesystem::path program_path();

// Plugs the desktop commands whose bodies need nothing of `App`.
void plug_desktop_commands(CommandBodies& bodies);

}  // namespace elvast
