#pragma once
// The shell's side of a play and of the Games view: whether the player can
// run at all, the Play action, the play thread that prepares and starts the
// player, the stage the Games page reserves for it, and the switch between
// the Games page and the main-site tab.
#include <string_view>

#include "app/app.h"
#include "app/main_window_events.h"

namespace elvast {

// What Games says wherever it is offered in a build that has neither a Games
// extension manifest nor the player beside the program: nothing can install
// it or play it there.
inline constexpr std::string_view kNoPlayerInThisBuild =
    "This build of Elvast comes without the Games player, so Games cannot be installed or played here.";

// Whether the build carries the player at all, as an extension to install or
// beside the program.
bool build_has_player(const App& app);

// A build with a Games extension manifest is ready once the extension is
// installed completely; a build without one once `player/elvast-player.exe`
// beside the program is a regular file.
bool player_ready(const App& app);

// Starts a play on a thread of its own, or says in the room why it cannot
// (while updating, or when the player is not installed). Never waits.
void play_games(AppHandle& handle);

// The play sequence after a successful claim: the account, the move to
// checking, the player's start and its hand-over to the room.
void run_play(AppHandle& handle);

// Rounds each number (halves away from zero), clamps it to ±100000 (NaN is
// 0) and hands the rectangle to the room.
void stage_room(App& app, double x, double y, double width, double height, bool visible);

}  // namespace elvast
