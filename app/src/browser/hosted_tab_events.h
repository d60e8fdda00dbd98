#pragma once
// How the main-site tabs and the desktop talk: the website's sign-out and
// addresses that leave the website, pages under /elvast/ that ask the desktop
// to act, the report of each loaded page; and the run loop's exit, held back
// while a game is playing.
#include <functional>
#include <string>

#include "app/app.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::browser {

// Opens an https address in the person's default browser; any other scheme
// is never opened from here. Failures are dropped.
void open_in_system_browser(AppHandle& handle, const Url& address);

// The website's own addresses and its access gateway's load in the tab; any
// other goes to the person's browser and the tab stays where it is. The
// site's sign-out address also calls `sign_out` (which must not wait), and a
// gateway sign-in forgets what the site said of its person.
bool open_external_address(AppHandle& handle, const std::string& website, const std::string& address,
                           const std::function<void()>& sign_out);
// A main-site page asked for a window: never granted.
void on_hosted_navigation(AppHandle& handle, const std::string& website, const std::string& tab_label,
                          const std::string& address);
void report_tab_address(AppHandle& handle, const std::string& tab_label, const shell::PageLoad& load);
void report_site_title(AppHandle& handle, const std::string& tab_label, const std::string& title);

// Holds an exit back while the room is not idle and leaves it first; lets
// the program's own exit after that, and a restart, go through.
void on_run_event(AppHandle& handle, shell::RunEvent& event);

}  // namespace elvast::browser
