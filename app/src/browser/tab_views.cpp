/*
 * Carries out tab commands by mapping a kind and a tab id to a web view label, then asking the
 * shell about that label. Opening branches by kind, and each branch first decides whether the view
 * already exists: an existing one is moved and perhaps navigated, a missing one is created.
 * Addresses are checked by the rule of their kind before any navigation or creation. The shell is
 * the record of which views exist and where, while App holds the data folders, browser arguments
 * and per-tab state that closing clears.
 */
#include "browser/tab_views.h"

#include <charconv>

#include "browser/browser_views.h"
#include "browser/tab_layout.h"
#include "commands/tab_labels.h"
#include "commands/tab_webviews.h"
#include "core/site_address.h"
#include "core/text.h"
#include "core/try.h"
#include "local_apps/local_app_router.h"

namespace elvast::browser {
namespace {

// What sets one built-in application apart when its tab is opened: the scheme it is served under,
// the sentence for a foreign address, and the test that recognises its own addresses. The views
// refer to string literals, so copies stay valid.
struct LocalApp {
  std::string_view scheme;
  std::string_view refusal;
  bool (*accepts)(const Url&);
};

// Memory is the default branch, so a site or hosted kind would be treated as Memory; open_tab
// sends those two elsewhere first.
LocalApp local_app(TabKind kind) {
  switch (kind) {
    case TabKind::devices:
      return {"devices", "That address is not Devices on this computer.", is_devices_app_url};
    case TabKind::corvana:
      return {"corvana", "That address is not Corvana on this computer.", is_corvana_app_url};
    default:
      return {"memory", "That address is not Memory on this computer.", is_memory_app_url};
  }
}

// Both ways of writing a built-in application's address name the same
// application; the view is sent to the one this window engine answers, so a
// session saved on one engine opens on the other.
Url served_form(const shell::WindowShell& shell, std::string_view scheme, const Url& address) {
  // Only the origin is replaced; path, query and fragment are kept, so "/a?x=1#b" under either
  // spelling ends as the served origin followed by "/a?x=1#b". If the joined text does not parse,
  // the address is used as it came.
  std::string path = address.pathname();
  if (path.empty()) path = "/";
  return parse_url(shell.origin_of(scheme) + path + address.search() + address.hash()).value_or(address);
}

Outcome fail(std::string_view sentence) { return std::unexpected(std::string(sentence)); }

Outcome navigate(AppHandle& handle, const std::string& label, const Url& address) {
  auto moved = handle.shell().navigate(label, address.href());
  if (!moved) return std::unexpected(moved.error());
  return {};
}

// A new tab web view in the window's tab area, with its handlers; the layout
// that follows decides whether it is seen.
Outcome create_tab(AppHandle& handle, TabKind kind, const TabRequest& request, const std::string& label,
                   const Url& address) {
  auto& shell = handle.shell();
  if (!shell.has_window(request.window)) return fail("The window is not open.");
  auto app = handle.app();
  shell::WebViewSettings settings;
  settings.url = address.href();
  // Without an App neither branch runs, and the view is created with the default data folder and
  // arguments.
  if (app && kind == TabKind::site) {
    // Websites keep their cookies and storage apart from the program's own pages.
    settings.data_directory = app->data_folder / "webview-sites";
    settings.browser_arguments = site_browser_arguments(app->browser_arguments);
  } else if (app) {
    settings.data_directory = app->webview_data_folder;
    settings.browser_arguments = app->browser_arguments;
  }
  // Must come before create_webview, which is given the settings by move; handlers added later
  // would not reach the view.
  attach_tab_handlers(handle, kind, request.tab, label, settings);
  settings.bounds = TRY(tab_area(handle, request.window));
  auto created = shell.create_webview(request.window, label, std::move(settings));
  if (!created) return std::unexpected(created.error());
  return {};
}

Outcome open_site_tab(AppHandle& handle, const TabRequest& request, const std::string& label) {
  // The move comes before the address check, so a refused address leaves the tab in the new window
  // with its old page. With no address, or without the navigate flag, moving is all that happens.
  if (handle.shell().has_webview(label)) {
    TRY(move_tab_into_window(handle, request.window, label));
    if (!request.navigate || !request.url) return {};
    auto address = parse_url(TRY(check_site_address(*request.url)));
    if (!address) return fail("That address is not valid.");
    return navigate(handle, label, *address);
  }
  if (!request.url) return fail("Enter an address.");
  auto address = parse_url(TRY(check_site_address(*request.url)));
  if (!address) return fail("That address is not valid.");
  return create_tab(handle, TabKind::site, request, label, *address);
}

// The site's own addresses, and its access gateway's, where a sign-in
// started on the site goes and must be able to finish.
bool is_workspace_address(AppHandle& handle, const WindowEnvironment& environment, const Url& address) {
  // With a website record its own rule decides, which can admit the gateway as well; without one,
  // only the exact origin of the configured address passes.
  if (auto app = handle.app(); app && app->website) return is_website_address(*app->website, address);
  auto site = parse_url(environment.website_address);
  return site && address.origin() == site->origin();
}

Outcome open_hosted_tab(AppHandle& handle, const WindowEnvironment& environment, const TabRequest& request,
                        const std::string& label) {
  // An open tab needs an explicit address to navigate, whereas a new one falls back to the
  // website's start address when the request has none or an empty one.
  if (handle.shell().has_webview(label)) {
    TRY(move_tab_into_window(handle, request.window, label));
    if (!request.navigate) return {};
    if (!request.url) return fail("That address is not the workspace.");
    auto address = parse_url(*request.url);
    if (!address) return fail("That address is not valid.");
    if (!is_workspace_address(handle, environment, *address)) return fail("That address is not the workspace.");
    return navigate(handle, label, *address);
  }
  std::string target = environment.website_address;
  if (request.url && !request.url->empty()) {
    auto address = parse_url(*request.url);
    if (!address) return fail("That address is not valid.");
    if (!is_workspace_address(handle, environment, *address)) return fail("That address is not the workspace.");
    // The parsed form is passed on, not the text of the request, so the address opened is the one
    // that was checked.
    target = address->href();
  }
  return open_tab_webview(environment, request.window, label, target);
}

Outcome open_local_app_tab(AppHandle& handle, TabKind kind, const TabRequest& request, const std::string& label) {
  const LocalApp app = local_app(kind);
  const std::string home = handle.shell().origin_of(app.scheme) + "/";
  auto parsed = parse_url(request.url && !request.url->empty() ? *request.url : home);
  if (!parsed) return fail("That address is not valid.");
  // Checked before looking for an existing view, and even when navigate is not set, so a refused
  // address leaves an open tab where it was.
  if (!app.accepts(*parsed)) return fail(app.refusal);
  const auto address = served_form(handle.shell(), app.scheme, *parsed);
  if (handle.shell().has_webview(label)) {
    TRY(move_tab_into_window(handle, request.window, label));
    if (request.navigate) return navigate(handle, label, address);
    return {};
  }
  return create_tab(handle, kind, request, label, address);
}

}  // namespace

// The prefix keeps the kinds apart in the shell's label space: tab "tab-7" is "elvast-tab-7" as a
// hosted tab and "site-tab-7" as a website. Code that builds or reads these labels elsewhere must
// keep the same prefixes.
std::string tab_label(TabKind kind, const std::string& tab) {
  switch (kind) {
    case TabKind::site: return "site-" + tab;
    case TabKind::hosted: return "elvast-" + tab;
    case TabKind::memory: return "memory-" + tab;
    case TabKind::devices: return "devices-" + tab;
    case TabKind::corvana: return "corvana-" + tab;
  }
  return tab;
}

ShownView shown_view_of(TabKind kind, const std::string& tab) {
  using Kind = ShownView::Kind;
  // Indexed by the numeric value of TabKind, so the order here must match the order of that enum.
  // A kind added or moved there needs the same change here, or the lookup picks the wrong entry or
  // runs past the end.
  constexpr Kind kinds[] = {Kind::site, Kind::hosted, Kind::memory, Kind::devices, Kind::corvana};
  return ShownView::of(kinds[static_cast<int>(kind)], tab);
}

Outcome open_tab(AppHandle& handle, const WindowEnvironment& environment, TabKind kind, const TabRequest& request) {
  // Tested first because the id becomes part of the label that every later shell call uses.
  if (!is_tab_id(request.tab)) return fail("That tab is not open.");
  const std::string label = tab_label(kind, request.tab);
  switch (kind) {
    case TabKind::site: return open_site_tab(handle, request, label);
    case TabKind::hosted: return open_hosted_tab(handle, environment, request, label);
    default: return open_local_app_tab(handle, kind, request, label);
  }
}

Outcome move_tab_into_window(AppHandle& handle, const std::string& window, const std::string& label) {
  auto& shell = handle.shell();
  // A view already in the right window is left alone, so reopening a tab in place does not touch
  // its bounds.
  if (shell.window_of_webview(label) == window) return {};
  if (!shell.has_window(window)) return fail("The window is not open.");
  if (auto moved = shell.move_webview(label, window); !moved) {
    return std::unexpected("The tab could not move to that window (" + moved.error() + ").");
  }
  auto area = TRY(tab_area(handle, window));
  // A failure here must not be reported as a failed move, since the view is already in its new
  // window.
  ignore_failure(shell.set_webview_bounds(label, area), "the tab has moved; the window's next layout places it");
  return {};
}

Outcome close_tab(AppHandle& handle, TabKind kind, const std::string& tab) {
  if (!is_tab_id(tab)) return fail("That tab is not open.");
  auto& shell = handle.shell();
  const std::string label = tab_label(kind, tab);
  if (shell.has_webview(label)) {
    // A failed close returns before the cleanup below, so a view that is still open keeps its
    // carried request and its shown state. A view already gone skips this step and is still
    // cleaned up.
    if (auto closed = shell.close_webview(label); !closed) return std::unexpected(closed.error());
  }
  auto app = handle.app();
  if (!app) return {};
  if (kind == TabKind::hosted) app->browser.carried_requests.with([&](auto& requests) { requests.erase(tab); });
  reset_shown_views(*app, shown_view_of(kind, tab));
  return {};
}

Outcome step_tab_history(AppHandle& handle, const std::string& tab, const std::string& direction) {
  auto label = find_tab_webview(handle.shell(), tab);
  if (!label) return fail("That tab is not open.");
  auto& shell = handle.shell();
  if (direction == "reload") {
    auto reloaded = shell.reload(*label);
    if (!reloaded) return std::unexpected(reloaded.error());
    return {};
  }
  // Needed before the choice below, which would take any word other than "back" as forward.
  if (direction != "back" && direction != "forward") return fail("Unknown direction.");
  // Only started: the page moves in its own time.
  auto stepped = direction == "back" ? shell.go_back(*label) : shell.go_forward(*label);
  if (!stepped) return fail("That tab is not open.");
  return {};
}

std::vector<std::string> site_browser_arguments(const std::vector<std::string>& arguments) {
  constexpr std::string_view kPort = "--remote-debugging-port=";
  std::vector<std::string> rewritten;
  for (const auto& argument : arguments) {
    // The min keeps substr within range: an argument shorter than the prefix would otherwise make
    // it throw before starts_with is tested.
    std::string_view rest = std::string_view(argument).substr(std::min(argument.size(), kPort.size()));
    if (!argument.starts_with(kPort)) {
      rewritten.push_back(argument);
      continue;
    }
    // std::from_chars does not accept a leading plus sign, so one is removed by hand.
    if (rest.starts_with('+')) rest.remove_prefix(1);
    unsigned port = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // The whole rest must be a number, and 65535 is excluded because adding one would leave the
    // port range. "9222" and "+9222" both become 9223, while "9222x", an empty value and 65535 are
    // passed on as written.
    const bool valid = !rest.empty() && error == std::errc() && end == rest.data() + rest.size() && port < 65535;
    rewritten.push_back(valid ? std::string(kPort) + std::to_string(port + 1) : argument);
  }
  return rewritten;
}

}  // namespace elvast::browser
