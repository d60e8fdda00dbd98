#pragma once
// What the program hears from a tab web view: a finished load, a new title,
// a download saved or not, a page asking for a window (never granted: the
// shell page decides what to open instead) and the browser's shortcut keys
// pressed inside the tab.
#include <string>

#include "app/app.h"
#include "core/url.h"
#include "shell/window_shell.h"

namespace elvast::browser {

enum class TabKind { site, hosted, memory, devices, corvana };

// Attaches the load, title, new-window and key handlers of a tab of `kind`
// with id `tab` (label `label`) to the settings of its web view.
void attach_tab_handlers(AppHandle& handle, TabKind kind, const std::string& tab, const std::string& label,
                         shell::WebViewSettings& settings);

// The browser's shortcut keys in a tab: taken from the page and sent to the
// shell page as "chrome-key"; a website tab's first typing is reported once.
void attach_tab_keys(AppHandle& handle, const std::string& label, shell::WebViewSettings& settings);

// What "site-changed" tells the shell page of a tab's load or move: the
// address, where the tab's own history leads, and why a page that could not
// be loaded failed ({tab, url, canGoBack, canGoForward, failure?: {reason, detail}}).
Json site_changed_payload(const std::string& tab, const shell::PageLoad& load);

// What "site-download" tells the shell page of a tab's download: the file's
// name and where it was saved ({tab, name, path, folder}), or why it was not
// ({tab, name, failure}).
Json site_download_payload(const std::string& tab, const shell::DownloadReport& report);

// The value of the first query pair named "desktop", decoded as form data.
std::optional<std::string> desktop_query_value(const Url& address);
// A release preview on this computer: http on 127.0.0.1 with an explicit port
// of 1024 or more other than 8300 and 8400, and no credentials.
bool is_release_preview_address(const Url& address);
bool is_devices_app_url(const Url& address);
bool is_corvana_app_url(const Url& address);

// The name of a browser shortcut key: F5 without Ctrl; with Ctrl Tab, b, d,
// e, l, n, r, t, w and the digits 1 to 9; none with Alt or for any other key.
std::optional<std::string> shortcut_key_name(std::uint32_t key_code, bool ctrl, bool alt);

}  // namespace elvast::browser
