/*
 * Decides where a main-site tab may go and what its page may ask of the program. Addresses are
 * sorted by origin: the website's own stay in the tab, while others are offered to the system
 * browser, and one path of the site carries requests in its query. After a finished load the page
 * receives the update status and the tab's shell page learns the new address. The exit handler
 * shares only the app state with this: it saves window bounds and holds an exit back while the
 * room is in use.
 */
#include "browser/hosted_tab_events.h"

#include <limits>

#include "app/main_window_events.h"
#include "app/saved_bounds.h"
#include "browser/browser_views.h"
#include "browser/tab_events.h"
#include "browser/tab_questions.h"
#include "commands/tab_labels.h"
#include "core/form_urlencoded.h"
#include "core/try.h"
#include "room/room.h"
#include "updates/update_manager.h"
#include "updates/update_status.h"

namespace elvast::browser {
namespace {

// 2147483647; an exit event with this code is a restart, which on_run_event does not prevent.
constexpr int kRestartCode = std::numeric_limits<std::int32_t>::max();
constexpr auto kExitLeaveLimit = std::chrono::seconds(3);

// An origin is scheme, host and port together, so the website's host on another port, or over http
// instead of https, does not match. A website text that cannot be parsed matches nothing.
bool has_origin(const Url& address, const std::string& website) {
  auto site = parse_url(website);
  return site && address.origin() == site->origin();
}

// The main-site tab may also show the access gateway's sign-in page, which
// could open these addresses too; only the site's own page may ask the
// program for something.
bool tab_shows_site(AppHandle& handle, const std::string& tab_label, const std::string& website) {
  // Asks what the tab shows now, not what was requested; a tab whose address cannot be read fails
  // the check.
  auto shown = handle.shell().webview_url(tab_label);
  if (!shown) return false;
  auto address = parse_url(*shown);
  return address && has_origin(*address, website);
}

void emit_to_shell_of(AppHandle& handle, const std::string& tab_label, const std::string& event, const Json& payload) {
  if (auto tab = hosted_tab_id(tab_label)) emit_to_tab_shell(handle, *tab, event, payload);
}

// View changes are posted to the shell rather than made inside the page's callback, and the posted
// tasks hold `handle` by reference, so it must outlive them. A value not listed here does nothing.
void act_on_desktop_value(AppHandle& handle, const std::string& tab_label, const std::string& value) {
  auto app = handle.app();
  if (value == "games") {
    handle.shell().post([&handle] { show_games_view(handle, true); });
  } else if (value == "update") {
    handle.shell().post([&handle] { open_update_view(handle); });
  } else if (value == "carried") {
    auto tab = hosted_tab_id(tab_label);
    if (!tab || !app) return;
    // The entry is erased before the event goes out, so it is already gone when the shell page
    // reacts.
    app->browser.carried_requests.with([&](auto& requests) { requests.erase(*tab); });
    emit_to_tab_shell(handle, *tab, "hosted-carried", Json{{"tab", *tab}});
  }
}

}  // namespace

void open_in_system_browser(AppHandle& handle, const Url& address) {
  if (address.scheme != "https") return;
  ignore_failure(handle.shell().open_with_system(address.href()),
                 "the person's browser may refuse; the tab has nothing to show for it");
}

bool open_external_address(AppHandle& handle, const std::string& website, const std::string& text,
                           const std::function<void()>& sign_out) {
  auto address = parse_url(text);
  if (!address) return false;
  auto app = handle.app();
  // Without a website record no sign-out or gateway address can be recognised, so the origin alone
  // decides and neither side effect below runs.
  if (!app || !app->website) {
    if (has_origin(*address, website)) return true;
    open_in_system_browser(handle, *address);
    return false;
  }
  Website& record = *app->website;
  // These side effects come before the choice of where to load and do not replace it: a sign-out
  // address still loads in the tab if it counts as the website's.
  if (is_site_sign_out_address(record, *address)) {
    sign_out();
  } else if (is_access_sign_in_address(record, *address)) {
    forget_site_session(record);
  }
  if (is_website_address(record, *address)) return true;
  open_in_system_browser(handle, *address);
  return false;
}

void on_hosted_navigation(AppHandle& handle, const std::string& website, const std::string& tab_label,
                          const std::string& text) {
  auto address = parse_url(text);
  if (!address) return;
  // The path must match exactly: "/elvast" without the final slash, or without a query, goes to
  // the system browser like any other address.
  if (has_origin(*address, website) && address->pathname() == "/elvast/" && address->query) {
    // A request from a tab showing another page is dropped here, not passed on to the browser.
    if (!tab_shows_site(handle, tab_label, website)) return;
    for (const auto& [key, value] : parse_form_urlencoded(*address->query)) {
      if (key != "desktop") continue;
      act_on_desktop_value(handle, tab_label, value);
      // The first "desktop" pair settles it: "desktop=games&desktop=update" opens the games view
      // only. With no such pair the loop ends and the address goes to the browser.
      return;
    }
  }
  open_in_system_browser(handle, *address);
}

void report_tab_address(AppHandle& handle, const std::string& tab_label, const shell::PageLoad& load) {
  if (load.phase != shell::PageLoad::Phase::finished) return;
  if (auto app = handle.app()) {
    const std::string status = update_status_text(update_status_snapshot(app->updates));
    // The status text is put into the script unquoted, so it must be a JavaScript value as it
    // stands. The optional chaining makes this a no-op on pages that lack the hook.
    handle.shell().evaluate(tab_label, "window.__elvastBeta?.update?.(" + status + ")", [](shell::Result<std::string>) {},
                            kPageAnswerLimit);
  }
  auto tab = hosted_tab_id(tab_label);
  if (!tab) return;
  emit_to_tab_shell(handle, *tab, "site-changed", site_changed_payload(*tab, load));
  carry_to_hosted_tab(handle, *tab, tab_label);
}

void report_site_title(AppHandle& handle, const std::string& tab_label, const std::string& title) {
  if (auto tab = hosted_tab_id(tab_label)) emit_to_shell_of(handle, tab_label, "site-title", Json{{"tab", *tab}, {"title", title}});
}

void on_run_event(AppHandle& handle, shell::RunEvent& event) {
  // A window moved just before the end is saved where it stands, and no
  // writer is left to wake once the windows are gone.
  if (event.kind == shell::RunEvent::Kind::exiting) write_waiting_bounds(handle, kBoundsWriteLimit);
  auto app = handle.app();
  if (!app || !app->room) return;
  if (event.kind == shell::RunEvent::Kind::exiting) {
    ignore_failure(leave_room(*app->room, kExitLeaveLimit), "the program exits whether or not the player left in time");
    return;
  }
  // An exit that arrives with `quitting` set must pass, or the program's own exit would be held
  // back again.
  if (app->quitting || room_phase(*app->room) == RoomPhase::idle) return;
  // A restart is not held back, yet the quit thread below starts for it too.
  if (event.code != kRestartCode) event.exit_prevented = true;
  start_quit_thread(handle);
}

}  // namespace elvast::browser
