#pragma once
// The tab a main window's page shows first, when it is one of the program's
// own applications. The program opens that tab's web view right beside the
// shell page, so the two pages load side by side; the page, once it runs,
// finds the view under the tab's label and keeps it.
#include <optional>
#include <string>

#include "app/app.h"
#include "browser/tab_events.h"
#include "commands/window_environment.h"
#include "core/json.h"

namespace elvast::browser {

struct FirstTab {
  TabKind kind = TabKind::memory;
  std::string id;        // "tab-<n>", as the page's session names its tabs
  std::string location;  // the address the session keeps for the tab
  bool operator==(const FirstTab&) const = default;
};

// What the page of the main window will show first, read from its saved
// session and the `--open` target the way the page reads them: with an
// application as the target, the saved tab of that application and route, or
// else a new tab under an id the session never used; with no target, the
// saved active tab. Nothing when that is not an application's tab (a website,
// the hosted workspace, Games, a new tab page).
std::optional<FirstTab> first_tab_of(const Json& saved_session, const std::optional<std::string>& launch);

// Opens the first tab's view in the window and shows it, and keeps for the
// window's page which tab it is (`firstTab` of the window's status).
void open_first_tab(AppHandle& handle, const WindowEnvironment& environment, const std::string& window,
                    const Json& saved_state);

// Keeps an event for the window's page while the page has not yet taken the
// tab the program opened first (it would not be listening); false when the
// window has no such tab and the event may be sent now.
bool hold_until_first_tab_taken(App& app, const std::string& window, const std::string& event, const Json& payload);

// The window's page has taken its first tab and listens: the events held for
// it are sent, in the order they came.
void first_tab_taken(App& app, shell::WindowShell& shell, const std::string& window);

}  // namespace elvast::browser
