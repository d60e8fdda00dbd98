#pragma once
// What Games needs of the hosted site shown in the main-site tab: which tab
// is the first one, the session the site reports in it, the question that
// has it approve a Games sign-in code, and the person remembered from the
// last session. The shell's website integration provides it; until it is
// plugged into `App`, Games acts as if no main-site tab were open.
#include <optional>
#include <string>

#include "core/json.h"

namespace elvast {

struct SitePerson {
  std::string id;
  std::string email;
};

// The session the site reported through its tab.
struct SiteSession {
  enum class Kind {
    person,       // signed in: `person` is set
    message,      // the site answered with a sentence for the person
    unreachable,  // the site could not be asked
    signed_out,
    unknown,
  };
  Kind kind = Kind::unknown;
  std::optional<SitePerson> person;
  std::string message;
};

// The outcome of asking the site through its tab.
struct SiteAnswer {
  enum class Kind { answer, sign_in_needed, not_ready, failed };
  Kind kind = Kind::failed;
  Json value;         // the site's JSON answer
  std::string error;  // the failure's text
};

class HostedSite {
 public:
  virtual ~HostedSite() = default;
  // The label of the first open main-site tab's web view.
  virtual std::optional<std::string> first_tab() const = 0;
  virtual SiteSession check_tab_session(const std::string& tab) = 0;
  virtual SiteAnswer ask_website(const std::string& tab, const std::string& key, const Json& value) = 0;
  // The person of the last session the site reported (`account.json`).
  virtual std::optional<SitePerson> remembered_person() const = 0;
  // The website status object of the status report ("state" and its members).
  virtual Json status_json() const = 0;
};

}  // namespace elvast
