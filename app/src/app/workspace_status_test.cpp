/*
 * Checks workspace_status against a fake site whose tab and session each case sets. One test maps
 * every listed session to the JSON it should give; the other takes away the tab, then the site,
 * and uses the fake's counter to show that no session was asked for.
 */
#include "app/workspace_status.h"

#include <gtest/gtest.h>

#include "app/hosted_site.h"

namespace elvast {
namespace {

// A main-site tab that reports the session the case gives it.
class SessionSite final : public HostedSite {
 public:
  std::optional<std::string> first_tab() const override { return tab; }
  SiteSession check_tab_session(const std::string&) override {
    // Counts the asks, so a test can tell an answer given without asking from one the page gave.
    ++asked;
    return session;
  }
  SiteAnswer ask_website(const std::string&, const std::string&, const Json&) override { return {}; }
  std::optional<SitePerson> remembered_person() const override { return std::nullopt; }
  Json status_json() const override { return Json::object(); }

  // A tab is open unless the case clears it, so the first test needs to set only the session.
  std::optional<std::string> tab = "elvast";
  SiteSession session;
  int asked = 0;
};

TEST(WorkspaceStatus, EachSessionOfTheMainSiteTabIsOneState) {
  using Kind = SiteSession::Kind;
  const Json signed_out = {{"status", "signed-out"},
                           {"reason", "Sign in to your workspace in its tab to connect it. Local work needs no workspace."}};
  struct Case {
    SiteSession session;
    Json expected;
  };
  const Case cases[] = {
      {{Kind::person, SitePerson{"acct-1", "a@example.com"}, ""},
       {{"status", "connected"}, {"account", {{"id", "acct-1"}, {"email", "a@example.com"}}}}},
      {{Kind::message, std::nullopt, "Your account is waiting for approval."},
       {{"status", "waiting"}, {"reason", "Your account is waiting for approval."}}},
      {{Kind::unreachable, std::nullopt, ""},
       {{"status", "unreachable"},
        {"reason", "Your workspace cannot be reached right now. Devices keeps working on this computer."}}},
      {{Kind::signed_out, std::nullopt, ""}, signed_out},
      {{Kind::unknown, std::nullopt, ""}, signed_out},
      // A person the page did not name is nobody signed in.
      {{Kind::person, std::nullopt, ""}, signed_out},
  };
  for (const auto& c : cases) {
    // A new site for each case keeps one session from reaching the next.
    SessionSite site;
    site.session = c.session;
    EXPECT_EQ(workspace_status(&site), c.expected) << c.expected.dump();
  }
}

TEST(WorkspaceStatus, WithoutAnOpenMainSiteTabNothingIsAsked) {
  const Json not_open = {{"status", "not-open"},
                         {"reason", "Open your workspace in an Elvast tab to connect it. Local work needs no workspace."}};
  SessionSite site;
  site.tab = std::nullopt;
  EXPECT_EQ(workspace_status(&site), not_open);
  // The JSON alone would not show this: a session asked for and then dropped could give the same
  // answer.
  EXPECT_EQ(site.asked, 0);
  EXPECT_EQ(workspace_status(nullptr), not_open);
}

}  // namespace
}  // namespace elvast
