/*
 * Fills the command table with the bodies behind the Games page. Most of them go through with_app,
 * which turns a call made before the App is registered into a sentence, and then hand over to the
 * library, the room, the marketplace or the extension action. The bodies keep little logic of
 * their own: they choose the arguments, the order of calls and the shape of the answer.
 */
#include "games_desktop/games_commands.h"

#include "games/lib/games_library.h"
#include "games/lib/pack_update.h"
#include "games_desktop/extension_action.h"
#include "games_desktop/games_link.h"
#include "commands/tab_labels.h"
#include "games_desktop/games_view.h"
#include "games_desktop/marketplace.h"
#include "games_desktop/status_report.h"
#include "room/room.h"

namespace elvast {
namespace {

// Runs `body` with the App, or answers that the program is still starting.
template <typename Body>
CommandAnswer with_app(const AppHandle& handle, Body&& body) {
  // Held in a local so that the App stays at hand until the body has returned.
  auto app = handle.app();
  if (!app) return std::unexpected("Elvast is still starting.");
  return body(*app);
}

CommandAnswer identity_check(AppHandle& handle, App& app, const IdentityCheckArgs& args) {
  // A tab that names no open main-site tab is asked nothing, and the session
  // an earlier check stored says nothing of who is signed in there now.
  const Json unknown{{"state", "unknown"}};
  if (!app.hosted_site || (args.tab && !is_tab_id(*args.tab))) return unknown;
  // Without a named tab the first open main-site tab is asked; with none open the answer is
  // unknown.
  const auto tab = args.tab ? args.tab : app.hosted_site->first_tab();
  if (!tab) return unknown;
  const SiteSession session = app.hosted_site->check_tab_session(*tab);
  if (session.kind == SiteSession::Kind::unknown) return unknown;
  // The link argument is optional, and leaving it out counts as yes: only an explicit false keeps
  // the check from starting a sign-in.
  if (session.kind == SiteSession::Kind::person && session.person && args.link != false) {
    start_games_sign_in(handle, *session.person);
  }
  return app.hosted_site->status_json();
}

}  // namespace

void plug_games_commands(CommandBodies& bodies, AppHandle& handle) {
  // The bodies keep this address, not a copy, so the handle has to outlive the command table.
  AppHandle* h = &handle;
  bodies.games_status = [h](const CommandContext& context) {
    return with_app(*h, [&](App& app) -> CommandAnswer {
      return status_report(*h, app, window_of_shell_label(context.webview_label));
    });
  };
  bodies.games_play = [h](const CommandContext&) {
    return with_app(*h, [&](App& app) -> CommandAnswer {
      // The view is switched before the play begins. The answer is the room as it stands at that
      // moment; how the play turns out shows later in the room's state.
      show_games_view(*h, true);
      play_games(*h);
      return room_state_snapshot(*app.room);
    });
  };
  bodies.room_stage = [h](const CommandContext&, const RoomStageArgs& args) {
    return with_app(*h, [&](App& app) -> CommandAnswer {
      // The numbers pass as the page sent them; stage_room does the rounding and clamping.
      stage_room(app, args.x, args.y, args.width, args.height, args.visible);
      return Json(nullptr);
    });
  };
  // Needs no App, so the views can be switched while the program is still starting.
  bodies.show_tab = [h](const CommandContext&, const ShowTabArgs& args) -> CommandAnswer {
    if (args.tab != "games" && args.tab != "elvast") return std::unexpected("Unknown tab.");
    show_games_view(*h, args.tab == "games");
    return Json(nullptr);
  };
  bodies.room_leave = [h](const CommandContext&) {
    return with_app(*h, [&](App& app) -> CommandAnswer {
      // The page reads the room state for the details of a leave that failed.
      const auto left = leave_room(*app.room, kLeaveLimit);
      // A leave that failed and one that gave false both answer false.
      return Json(left.value_or(false));
    });
  };
  bodies.games_use_previous = [h](const CommandContext&) {
    return with_app(*h, [&](App& app) -> CommandAnswer {
      if (auto switched = use_previous_pack(*app.games); !switched) return std::unexpected(switched.error());
      return status_report(*h, app, std::nullopt);
    });
  };
  bodies.games_update = [h](const CommandContext&) {
    return with_app(*h, [&](App& app) -> CommandAnswer { return emit_status(*h, app); });
  };
  bodies.games_extension = [h](const CommandContext&, const GamesExtensionArgs& args) {
    // The answer comes only when the action has ended; an install reports its progress through
    // events meanwhile.
    return with_app(*h, [&](App& app) -> CommandAnswer { return run_games_extension_action(*h, app, args.action); });
  };
  bodies.marketplace_catalog = [h](const CommandContext&) {
    return with_app(*h, [&](App& app) -> CommandAnswer { return current_marketplace_catalog(app); });
  };
  bodies.marketplace_action = [h](const CommandContext&, const MarketplaceActionArgs& args) {
    return with_app(*h, [&](App& app) -> CommandAnswer { return run_marketplace_action(*h, app, args.id, args.action); });
  };
  bodies.identity_check = [h](const CommandContext&, const IdentityCheckArgs& args) {
    return with_app(*h, [&](App& app) { return identity_check(*h, app, args); });
  };
}

}  // namespace elvast
