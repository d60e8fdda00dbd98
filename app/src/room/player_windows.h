#pragma once
// The player's windows where the window layer cannot see another program's
// windows.
#include <memory>

#include "shell/player_windows.h"

namespace elvast {

using shell::PlayerWindows;
using shell::ScreenRect;
using shell::WindowHandle;

// Player windows known by the player's process alone (a headless engine, a
// display the layer cannot read): the player places its window from its
// command line, the handle is the process id, placement and visibility are
// recorded for the next start, and a close request reaches the player as
// SIGTERM, on which it saves and ends.
std::shared_ptr<PlayerWindows> process_player_windows();

}  // namespace elvast
