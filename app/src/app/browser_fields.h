#pragma once
// What the in-app browser keeps in `App` for its windows: which tab each
// window shows, the room its chrome takes, the windows with a modal open, the
// requests carried to main-site tabs, the tabs handed to windows being made,
// the first tab opened before a window's page asked for it, and the popup of
// each window and those being made. Each map has its own lock, held only for
// one read or change and never while the shell is called.
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/guarded.h"
#include "core/json.h"
#include "threads/single_flight.h"

namespace elvast {

// Which tab a main window shows in its tab area.
struct ShownView {
  enum class Kind { shell, site, hosted, memory, devices, corvana };
  Kind kind = Kind::shell;
  bool games = false;  // shell only: the shell page shows its Games view
  std::string tab;     // every other kind: the tab id

  static ShownView shell_page(bool games = false) { return {Kind::shell, games, {}}; }
  static ShownView of(Kind kind, std::string tab) { return {kind, false, std::move(tab)}; }
  bool operator==(const ShownView&) const = default;
};

// The room the shell page's chrome takes above and left of the tab area, in
// logical pixels. Until the page reports it, the chrome's height as its
// style sheet draws it (a 44 px title bar, a 48 px toolbar, a 1 px line), so
// a first tab opened beside the page starts where it stays instead of being
// resized, and drawn again, once the page has measured.
struct ChromeInset {
  double top = 93;
  double left = 0;
};

// A tab whose view the program opened before its window's page ran. The page
// listens for its tabs' events only once it has started, so what the tab
// tells it meanwhile (a link that opens another tab, a finished load) is held
// here and delivered, in order, when the page takes the tab.
struct FirstTabOpened {
  Json tab;  // {id, kind}
  std::vector<std::pair<std::string, Json>> held_events;  // event name, payload
};

struct BrowserFields {
  Guarded<std::map<std::string, ChromeInset>> chrome_insets;
  Guarded<std::map<std::string, ShownView>> shown_views;
  Guarded<std::set<std::string>> modal_windows;
  // A modal is open in the single-window shell.
  std::atomic<bool> modal_open{false};
  // Main-site tab id -> the chat request waiting for that tab's page.
  Guarded<std::map<std::string, Json>> carried_requests;
  // Window label -> the tab records handed to it by another window.
  Guarded<std::map<std::string, std::vector<Json>>> arrivals;
  // Window label -> the tab whose view the program opened before the
  // window's page asked for it, until the page has taken it.
  Guarded<std::map<std::string, FirstTabOpened>> first_tabs;
  // Main window label -> the nonce of its open popup.
  Guarded<std::map<std::string, std::string>> open_popups;
  // Main window label -> the popup request its page has not placed yet.
  Guarded<std::map<std::string, Json>> pending_popups;
  // Main window label -> its popup window being made: one at a time, and
  // quitting waits for it, since a popup half made still reaches the shell.
  SingleFlight popup_making{"The program is quitting."};
};

}  // namespace elvast
