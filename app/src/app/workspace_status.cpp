/*
 * Turns the session of the first main-site tab into the JSON the local applications show. A null
 * site and a site without a tab share one answer, given before any session is asked for; a kind
 * without its own case ends in the signed-out answer.
 */
#include "app/workspace_status.h"

#include "app/hosted_site.h"

namespace elvast {

namespace {

Json state(std::string_view status, std::string_view reason) { return Json{{"status", status}, {"reason", reason}}; }

}  // namespace

Json workspace_status(HostedSite* site) {
  const auto tab = site != nullptr ? site->first_tab() : std::nullopt;
  if (!tab) return state("not-open", "Open your workspace in an Elvast tab to connect it. Local work needs no workspace.");
  const SiteSession session = site->check_tab_session(*tab);
  switch (session.kind) {
    case SiteSession::Kind::person:
      // Breaking here gives signed-out, never an account without a person.
      if (!session.person) break;
      return Json{{"status", "connected"}, {"account", {{"id", session.person->id}, {"email", session.person->email}}}};
    case SiteSession::Kind::message:
      return state("waiting", session.message);
    case SiteSession::Kind::unreachable:
      return state("unreachable", "Your workspace cannot be reached right now. Devices keeps working on this computer.");
    default:
      break;
  }
  return state("signed-out", "Sign in to your workspace in its tab to connect it. Local work needs no workspace.");
}

}  // namespace elvast
