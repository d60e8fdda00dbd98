#pragma once
// The named commands of the Games page: its status, the play, the stage, the
// switch of views, leaving the room, the previous pack, the pack update, the
// Games extension and the identity check.
#include "app/app.h"
#include "commands/command_bodies.h"

namespace elvast {

inline constexpr std::chrono::seconds kLeaveLimit{15};

// Plugs the Games command bodies; each reaches App through the handle.
void plug_games_commands(CommandBodies& bodies, AppHandle& handle);

}  // namespace elvast
