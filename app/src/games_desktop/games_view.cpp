/*
 * Decides whether a play can start, settles which account plays and launches the player at the
 * place the room gives. play_games makes the quick checks on the caller's thread, claims the room
 * and leaves the slow part to run_play on a thread of its own. Before the claim, refusals go
 * through refuse_when_idle so that a running play is not disturbed; after it, failures are told
 * with finish_room_failed. A successful launch hands the player to the room's watch.
 */
#include "games_desktop/games_view.h"

#include <algorithm>
#include <cmath>

#include "games/extension/games_extension.h"
#include "games/lib/games_library.h"
#include "games/lib/play_launch.h"
#include "games_desktop/games_link.h"
#include "room/room.h"
#include "shell/window_shell.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

constexpr std::string_view kUpdatingMessage =
    "Elvast is updating. Play again once it has restarted, or cancel the update in its dialog.";
constexpr std::string_view kNotInstalledMessage =
    "Games is not installed on this computer. Install it from the Games page; nothing is downloaded until you choose to.";

std::int32_t stage_number(double value) {
  // NaN passes through clamp unchanged, and lround has no defined result for it.
  if (std::isnan(value)) return 0;
  // Clamping comes before rounding so that the result fits 32 bits even for infinity: 12.5 becomes
  // 13, 1e12 becomes 100000.
  return static_cast<std::int32_t>(std::lround(std::clamp(value, -100000.0, 100000.0)));
}

// The refusal is told through the room only while no play runs.
void refuse_when_idle(Room& room, std::string_view message, const Json& extra = Json::object()) {
  if (room_phase(room) == RoomPhase::idle) finish_room_failed(room, std::string(message), extra);
}

// Who plays: the site's person, the remembered one when the site could not
// be asked, or this computer's profile; none with the refusal told.
std::optional<std::string> choose_account(AppHandle& handle, App& app, const std::optional<SiteSession>& session) {
  if (session && session->kind == SiteSession::Kind::person && session->person) {
    // This doesn't wait: the play goes on with the site's id while Games may still be linking.
    start_games_sign_in(handle, *session->person);
    return session->person->id;
  }
  if (session && session->kind == SiteSession::Kind::message) {
    finish_room_failed(*app.room, session->message);
    return std::nullopt;
  }
  if (session && session->kind == SiteSession::Kind::unreachable) {
    // A session exists only when run_play got a tab from hosted_site, so the pointer is set here.
    // No link is started for a remembered person, as the site that would have to approve it can't
    // be reached.
    if (auto person = app.hosted_site->remembered_person()) return person->id;
    finish_room_failed(*app.room, "Elvast can\u2019t be reached. Check the connection, then try again.");
    return std::nullopt;
  }
  if (app.local_workspace) {
    if (auto profile = app.profile.get()) return profile->id;
  }
  // Test mode has no site in a tab: the Games sign-in plays.
  if (!session && app.fixture_mode) {
    if (auto account = app.games->sign_in->games_account_id()) return account;
  }
  finish_room_failed(*app.room, "Sign in to Elvast to play. The Elvast tab keeps you signed in for Games too.",
                     Json{{"signIn", true}});
  return std::nullopt;
}

}  // namespace

// With a manifest the player is an extension that may still need installing, so this can be true
// while player_ready is false; play_games then offers the install. Without one, both give the same
// answer.
bool build_has_player(const App& app) { return app.extension->manifest || player_ready(app); }

bool player_ready(const App& app) {
  if (app.extension->manifest) return extension_installed(*app.extension);
  std::error_code error;
  // The error_code overload turns an unreadable path into false instead of an exception.
  return std::filesystem::is_regular_file(app.resource_folder / "player" / "elvast-player.exe", error);
}

void play_games(AppHandle& handle) {
  auto app = handle.app();
  if (!app) return;
  if (app->updating) return refuse_when_idle(*app->room, kUpdatingMessage);
  if (!build_has_player(*app)) return refuse_when_idle(*app->room, kNoPlayerInThisBuild);
  if (!player_ready(*app)) return refuse_when_idle(*app->room, kNotInstalledMessage, Json{{"install", true}});
  // The claim comes after the checks because from here on something has to end it. If the thread
  // can't start, run_play never will, so the failure is told below.
  if (!claim_room(*app->room)) return;
  auto started = start_detached_thread(std::nullopt, [&handle] { run_play(handle); });
  if (!started) finish_room_failed(*app->room, "The room could not be opened (" + started.error() + ").");
}

void run_play(AppHandle& handle) {
  auto app = handle.app();
  if (!app) return;
  const auto tab = app->hosted_site ? app->hosted_site->first_tab() : std::nullopt;
  if (!tab && !app->local_workspace && !app->fixture_mode) return finish_room_failed(*app->room, "The Elvast tab is closed.");
  std::optional<SiteSession> session;
  if (tab) session = app->hosted_site->check_tab_session(*tab);
  handle.shell().emit_to_all("status", Json(nullptr));
  const auto account = choose_account(handle, *app, session);
  if (!account) return;
  // The room is asked once more before the launch; on false the play ends with no player started.
  if (!finish_room_stopped(*app->room, RoomPhase::checking)) return;

  // Read only now, so that a stage set during the session check can still count.
  const LaunchGeometry geometry = room_launch_geometry(*app->room);
  const PlayerPlacement placement{geometry.main_window, geometry.x, geometry.y, geometry.width, geometry.height};
  auto player = launch_play(*app->games, PlayRequest{placement, std::nullopt, *account, std::nullopt});
  if (!player) {
    const Json previous = games_status_json(*app->games, std::nullopt)["previous"];
    // A missing entry reads as null, and value() throws on anything but an object, so the type is
    // tested first.
    const bool usable = previous.is_object() && previous.value("ok", false);
    return finish_room_failed(*app->room, player.error(), Json{{"usePrevious", usable}});
  }
  // The player is moved into the watch, so it must not be used here afterwards.
  start_room_watch(app->room, std::move(*player));
}

void stage_room(App& app, double x, double y, double width, double height, bool visible) {
  // Each number is converted by itself, so a NaN width becomes 0 and leaves the other three as
  // they are.
  set_room_stage(*app.room, RoomStage{stage_number(x), stage_number(y), stage_number(width), stage_number(height), visible});
}

}  // namespace elvast
