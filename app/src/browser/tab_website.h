#pragma once
// The hosted website as the program reaches it: through the page of a
// main-site tab, whose own same-origin requests ask the site who is signed
// in, search its Memory or approve a Games sign-in code. Every call may wait
// for seconds on the tab's answers and must not run on the event-loop thread.
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/website.h"
#include "core/json.h"

namespace elvast::browser {

class TabWebsite final : public HostedSite {
 public:
  TabWebsite(AppHandle& handle, std::shared_ptr<Website> website);

  std::optional<std::string> first_tab() const override;
  // `tab` is a main-site tab id ("tab-7") or the label of its web view.
  SiteSession check_tab_session(const std::string& tab) override;
  SiteAnswer ask_website(const std::string& tab, const std::string& key, const Json& value) override;
  std::optional<SitePerson> remembered_person() const override;
  Json status_json() const override;

 private:
  AppHandle* handle_;
  std::shared_ptr<Website> website_;
};

// Asks the site one question ("session", "search" or "approve") through the
// page of the main-site web view `label` and waits for its answer object.
AskOutcome ask_through_tab(shell::WindowShell& shell, Website& website, const std::string& label,
                           const std::string& action, const std::string& code);

// Makes the website record of App reachable as the hosted site of Games, the
// status report and the workspace commands.
void connect_hosted_site(AppHandle& handle, App& app);

}  // namespace elvast::browser
