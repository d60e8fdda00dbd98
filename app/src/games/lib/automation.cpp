/*
 * Turns one action word into one call on the games library and packs the result as JSON. Play and
 * the sign-ins take several steps and have their own helpers; the shorter actions are answered in
 * the dispatcher. Errors travel up unchanged as sentences, while an outcome such as a sign-in that
 * is still pending counts as success and is described inside the JSON.
 */
#include "games/lib/automation.h"

#include <fmt/format.h>

#include "games/lib/pack_update.h"
#include "games/lib/play_launch.h"
#include "games/player/player_status.h"

namespace elvast {
namespace {

using Outcome = std::expected<Json, std::string>;

// Plays the current pack with a timed autoplay and reports how it ended. The
// launched player, and with it the room lock, is let go at the end.
Outcome play(Games& games, const std::optional<std::string>& account, const AutomationOptions& options) {
  if (!account) return std::unexpected("Sign in to Elvast to play.");
  auto player = launch_play(games, PlayRequest{options.placement, 2.0f, *account, options.screenshot});
  if (!player) return std::unexpected(player.error());
  // Waits at most play_limit; no exit code means the player was still running then. The status is
  // read only after the exit, and the save last, so it includes what this run wrote.
  const auto code = wait_for_player_exit(player->process, games.timing.play_limit, *games.timing.clock);
  if (!code) return std::unexpected("The player did not finish.");
  const auto status = read_player_status(player->status);
  if (!status) return std::unexpected("The player did not report.");
  const auto save = read_account_save(games.save_folders, *account);
  return Json{{"account", *account},
              {"exit", static_cast<std::int32_t>(*code)},
              {"save", save ? *save : Json(nullptr)},
              {"screenshot", options.screenshot ? Json(options.screenshot->string()) : Json(nullptr)},
              {"status", player_status_json(*status)}};
}

// Starts a device-code sign-in and polls it until it is no longer pending or
// the deadline has passed; nothing here approves the code.
Outcome sign_in(Games& games) {
  auto started = start_sign_in(games, kAutomationClientName);
  if (!started) return std::unexpected(started.error());
  Clock& clock = *games.timing.clock;
  const auto deadline = clock.now() + games.timing.sign_in_limit;
  const auto seconds = started->find("pollSeconds");
  const bool whole = seconds != started->end() && seconds->is_number_unsigned();
  // Anything but an unsigned whole number falls back to 3 seconds between polls.
  const std::chrono::seconds interval(whole ? seconds->get<std::uint64_t>() : 3);
  SignInState state;
  for (;;) {
    clock.sleep_for(interval);
    auto polled = finish_sign_in(games);
    if (!polled) return std::unexpected(polled.error());
    state = *polled;
    // The deadline is tested after a poll, so at least one poll is made even with a limit of 0.
    // With a limit of 120 s and an interval of 3 s the loop can run a few seconds over.
    if (state.kind != SignInState::Kind::pending || clock.now() >= deadline) break;
  }
  const Json code = started->contains("code") ? (*started)["code"] : Json(nullptr);
  // Reaching the deadline is no error: poll then says pending. The account id is asked for after
  // the polling, so the status belongs to whoever is signed in at the end.
  return Json{{"code", code},
              {"poll", sign_in_state_json(state)},
              {"status", games_status_json(games, games.sign_in->games_account_id())}};
}

Outcome refresh_sign_in(Games& games) {
  auto state = games.sign_in->check_session();
  if (!state) return std::unexpected(state.error());
  return Json{{"poll", sign_in_state_json(*state)}, {"status", games_status_json(games, games.sign_in->games_account_id())}};
}

}  // namespace

// Words are compared exactly, case included. An account in the options wins over the signed-in
// one; the two sign-in helpers ignore it and ask the sign-in again.
Outcome run_automation(Games& games, std::string_view action, const AutomationOptions& options) {
  // The account is fixed once, before the word is looked at.
  const std::optional<std::string> account = options.account ? options.account : games.sign_in->games_account_id();
  if (action == "play") return play(games, account, options);
  if (action == "check") return check_current_pack(games);
  if (action == "status") return games_status_json(games, account);
  if (action == "update") return pack_update_outcome_json(update_pack(games));
  if (action == "sign-in") return sign_in(games);
  if (action == "refresh-sign-in") return refresh_sign_in(games);
  if (action == "sign-out") {
    if (auto signed_out = games.sign_in->sign_out_account(); !signed_out) return std::unexpected(signed_out.error());
    // Passes no account, even if the options named one, so the answer carries no save after a
    // sign-out.
    return games_status_json(games, std::nullopt);
  }
  if (action == "use-previous") {
    if (auto switched = use_previous_pack(games); !switched) return std::unexpected(switched.error());
    return games_status_json(games, account);
  }
  if (action == "renew-sign-in") {
    if (auto renewed = games.sign_in->renew_session(); !renewed) return std::unexpected(renewed.error());
    return games_status_json(games, account);
  }
  return std::unexpected(fmt::format("Unknown action {}.", action));
}

}  // namespace elvast
