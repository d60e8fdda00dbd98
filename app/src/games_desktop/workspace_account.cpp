/*
 * Asks the first main-site tab for its session, then has Games linked through the tab as that
 * person, and answers with the id and email only when both steps succeed. Each failure comes back
 * as a sentence to show.
 */
#include "games_desktop/workspace_account.h"

#include "games/lib/games_library.h"

namespace elvast {

std::expected<Json, std::string> workspace_account(App& app, const TabSignInTiming& timing, Clock& clock) {
  constexpr std::string_view kSignIn = "Sign in to your workspace in an Elvast tab first.";
  const auto tab = app.hosted_site ? app.hosted_site->first_tab() : std::nullopt;
  if (!tab) return std::unexpected(std::string(kSignIn));
  const SiteSession session = app.hosted_site->check_tab_session(*tab);
  switch (session.kind) {
    case SiteSession::Kind::message:
      return std::unexpected(session.message);
    case SiteSession::Kind::unreachable:
      return std::unexpected("Your workspace cannot be reached right now. Memory keeps working on this computer.");
    case SiteSession::Kind::person:
      // Leaving the switch only with a person present keeps the dereference below valid; a person
      // answer without one counts as signed out.
      if (session.person) break;
      [[fallthrough]];
    default:
      return std::unexpected(std::string(kSignIn));
  }
  const SitePerson& person = *session.person;
  const TabSignInOutcome outcome = link_games_through_tab(app, person.id, timing, clock);
  if (outcome.kind != TabSignInOutcome::Kind::linked) return std::unexpected(outcome.message);
  return Json{{"id", person.id}, {"email", person.email}};
}

}  // namespace elvast
