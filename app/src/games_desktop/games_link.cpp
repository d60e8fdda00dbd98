/*
 * Brings the Games sign-in in line with the site's person by having the site in the tab approve a
 * code, and undoes it when that person signs out. Both the background thread of
 * start_games_sign_in and the blocking emit_status go through link_games_through_tab, whose lock
 * admits one exchange at a time, and sign_in_through_tab does the exchange. They share
 * app.games_link, which holds the running flag, the note for the pages and the last account dealt
 * with. State is changed before "status" goes out, so a page that reads again on it finds the new
 * values.
 */
#include "games_desktop/games_link.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/try.h"
#include "games/lib/games_library.h"
#include "games/lib/pack_update.h"
#include "room/room.h"
#include "shell/window_shell.h"
#include "threads/named_thread.h"

namespace elvast {
namespace {

constexpr std::chrono::seconds kLongestPoll{60};
constexpr std::chrono::seconds kSignOutLeaveLimit{15};

TabSignInOutcome refused(std::string message) { return TabSignInOutcome{TabSignInOutcome::Kind::refused, std::move(message)}; }

// A whole non-negative number of the object, or none.
std::optional<std::uint64_t> whole_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto value = object.find(key);
  if (value == object.end() || !value->is_number_integer()) return std::nullopt;
  // Unsigned goes first because a value above the signed 64-bit maximum can't be read through
  // int64_t; what remains for the signed branch can be negative.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// The site's answer status as a 16-bit number, 0 when it has none.
std::uint16_t answer_status(const Json& answer) {
  const auto status = whole_member(answer, "status");
  // A number past 65535 becomes 0 rather than being cut: 65736 cut to 16 bits would be 200 and
  // pass for an approval.
  return status && *status <= 0xffff ? static_cast<std::uint16_t>(*status) : 0;
}

// The service's own pace, but never slower than once a minute: the linking
// lock is held across the polls, and every other sign-in waits behind it.
std::chrono::seconds poll_interval(const Json& started, const TabSignInTiming& timing) {
  const auto seconds = whole_member(started, "pollSeconds");
  if (!seconds) return timing.default_poll;
  // The smaller value is taken while still unsigned, so a huge number can't turn negative as
  // seconds: 5 stays 5, 3600 becomes 60.
  return std::chrono::seconds(std::min<std::uint64_t>(*seconds, kLongestPoll.count()));
}

// Records the thread's outcome and lets every page read the status again.
void record_outcome(AppHandle& handle, App& app, const std::string& account, const TabSignInOutcome& outcome) {
  app.games_link.with([&](GamesLink& link) {
    link.running = false;
    // start_failed and linked both store the account, which keeps start_games_sign_in from trying
    // that person again by itself. refused leaves it alone, so the next play may retry, for
    // instance once the tab has loaded.
    switch (outcome.kind) {
      case TabSignInOutcome::Kind::start_failed:
        link.note = outcome.message;
        link.last_linked_account = account;
        break;
      case TabSignInOutcome::Kind::refused:
        link.note = outcome.message;
        break;
      case TabSignInOutcome::Kind::linked:
        link.note.reset();
        link.last_linked_account = account;
        break;
    }
  });
  handle.shell().emit_to_all("status", Json(nullptr));
}

}  // namespace

TabSignInOutcome sign_in_through_tab(App& app, const std::string& expected_account, const TabSignInTiming& timing, Clock& clock) {
  Games& games = *app.games;
  if (games.sign_in->games_account_id()) {
    ignore_failure(games.sign_in->sign_out_account(),
                   "the new sign-in replaces the old one whether or not the service heard the logout");
  }
  auto started = start_sign_in(games, kTabClientName);
  if (!started) return TabSignInOutcome{TabSignInOutcome::Kind::start_failed, started.error()};
  const Json code = started->value("code", Json(""));
  const auto interval = poll_interval(*started, timing);
  // The earlier Games account has been dropped by now; a refusal from here on does not bring it
  // back.
  const auto tab = app.hosted_site ? app.hosted_site->first_tab() : std::nullopt;
  if (!tab) return refused("The Elvast tab is closed.");
  const SiteAnswer answer = app.hosted_site->ask_website(*tab, "approve", code.is_string() ? code : Json(""));
  switch (answer.kind) {
    case SiteAnswer::Kind::sign_in_needed:
      return refused("Sign in to Elvast first.");
    case SiteAnswer::Kind::not_ready:
      return refused("The Elvast tab is still loading; try again.");
    case SiteAnswer::Kind::failed:
      return refused(answer.error);
    case SiteAnswer::Kind::answer:
      break;
  }
  // An answer without a usable status counts as 0, so it is refused too and the sentence ends in
  // "(0)".
  if (const auto status = answer_status(answer.value); status != 200) {
    return refused(fmt::format("Elvast did not approve this computer ({}).", status));
  }
  clock.sleep_for(timing.after_approval);
  // Only a pending answer leads to another poll; an error or any other state ends the sign-in at
  // once. With the default timing the sleeps add up to at most 0.3 s + 10 × 3 s = 30.3 s, and at
  // the longest pace of 60 s to about ten minutes.
  for (int poll = 0; poll < timing.polls; ++poll) {
    auto state = finish_sign_in(games);
    if (!state) return refused(state.error());
    if (state->kind == SignInState::Kind::pending) {
      clock.sleep_for(interval);
      continue;
    }
    if (state->kind != SignInState::Kind::signed_in) return refused(state->text);
    // The account is known only once signed in, and the tab may have changed person since the
    // caller read expected_account. The default outcome returned here means linked.
    if (games.sign_in->games_account_id() == expected_account) return TabSignInOutcome{};
    ignore_failure(games.sign_in->sign_out_account(),
                   "the wrong account is forgotten here whether or not the service heard the logout");
    return refused("The Elvast tab changed accounts while linking; try again.");
  }
  return refused("Elvast did not finish linking this computer.");
}

TabSignInOutcome link_games_through_tab(App& app, const std::string& account, const TabSignInTiming& timing, Clock& clock) {
  static std::mutex linking;
  std::lock_guard held(linking);
  // This test must stay under the lock: made before it, a caller that had waited would act on an
  // old answer and sign the freshly linked account out again.
  if (app.games->sign_in->games_account_id() == account) return TabSignInOutcome{};
  return sign_in_through_tab(app, account, timing, clock);
}

void start_games_sign_in(AppHandle& handle, const SitePerson& person) {
  auto app = handle.app();
  if (!app || !app->games->content) return;
  if (app->games->sign_in->games_account_id() == person.id) return;
  // Testing and setting the flag stay in one with call; split in two, two quick plays could both
  // find it clear and both start a thread.
  const bool start = app->games_link.with([&](GamesLink& link) {
    if (link.running || link.last_linked_account == person.id) return false;
    link.running = true;
    return true;
  });
  if (!start) return;
  // The thread has its own copies of app and the id, since person belongs to the caller. handle is
  // held by reference and must outlive the thread.
  auto started = start_detached_thread(std::nullopt, [&handle, app, account = person.id] {
    record_outcome(handle, *app, account, link_games_through_tab(*app, account));
  });
  // No thread means no record_outcome to clear the flag; left set, it would block later sign-ins
  // here and in emit_status.
  if (!started) app->games_link.with([](GamesLink& link) { link.running = false; });
}

namespace {

// The site's person, also when the site cannot be reached but remembered them.
std::optional<SitePerson> site_person(const App& app) {
  if (!app.website) return std::nullopt;
  const WebsiteSession session = app.website->snapshot();
  if (session.state != WebsiteSession::State::person && session.state != WebsiteSession::State::offline) {
    return std::nullopt;
  }
  return session.person;
}

}  // namespace

Json emit_status(AppHandle& handle, App& app) {
  if (const auto person = site_person(app); person && app.games->sign_in->games_account_id() != person->id) {
    // While the background thread links, this call goes straight on to the pack update instead of
    // queueing for the lock. A link made here doesn't set running; if a thread starts meanwhile,
    // the lock keeps the two apart.
    const bool running = app.games_link.with([](const GamesLink& link) { return link.running; });
    if (!running) {
      const TabSignInOutcome outcome = link_games_through_tab(app, person->id);
      if (outcome.kind != TabSignInOutcome::Kind::linked) {
        app.games_link.with([&](GamesLink& link) { link.note = outcome.message; });
      }
    }
  }
  Json outcome = pack_update_outcome_json(update_pack(*app.games));
  handle.shell().emit_to_all("status", Json(nullptr));
  return outcome;
}

void site_sign_out(AppHandle& handle) {
  auto app = handle.app();
  if (!app) return;
  // The person is forgotten first, because emit_status reads them through site_person and could
  // otherwise sign Games in again while the room is being left. The room comes before the Games
  // sign-out, so the player saves while that sign-in still stands.
  if (app->website) record_site_sign_out(*app->website);
  handle.shell().emit_to_all("status", Json(nullptr));
  if (app->room) {
    ignore_failure(leave_room(*app->room, kSignOutLeaveLimit), "signing out goes on whether or not the player saved in time");
  }
  if (app->games && app->games->sign_in) {
    ignore_failure(app->games->sign_in->sign_out_account(),
                   "the saved sign-in is forgotten whether or not the service heard the logout");
  }
  // This clears last_linked_account as well; if it were kept, start_games_sign_in would skip the
  // same person when they come back.
  app->games_link.with([](GamesLink& link) { link = GamesLink{}; });
  handle.shell().emit_to_all("status", Json(nullptr));
}

void start_site_sign_out(AppHandle& handle) {
  auto started = start_detached_thread(std::nullopt, [&handle] { site_sign_out(handle); });
  // Left signed in, the next person would play as this one: without the
  // thread the program stops rather than go on.
  if (!started) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

}  // namespace elvast
