/*
 * Answers shell-page commands by first changing the app's state and then bringing the web views
 * into line with it. A modal change is stored before tab visibility is worked out again, and a
 * changed setting is stored before all web views hear of it. Sign-out has no state of its own
 * here: it sends the first hosted tab to the gateway's logout page.
 */
#include "browser/shell_view_commands.h"

#include "app/main_window_events.h"
#include "browser/browser_views.h"
#include "browser/tab_layout.h"
#include "commands/tab_labels.h"
#include "core/url.h"
#include "corvana/store/corvana_store.h"

namespace elvast::browser {
namespace {

Json settings_view(App& app) {
  auto shade = app.settings.with([](const Settings& s) { return s.shade; });
  return Json{{"gamesEnabled", app.games_enabled.load()}, {"shade", shade ? Json(*shade) : Json(nullptr)}};
}

}  // namespace

CommandAnswer run_set_modal(AppHandle& handle, const CommandContext& context, const SetModalArgs& args) {
  auto app = handle.app();
  if (!app) return Json(nullptr);
  // Without a local workspace one flag covers the program; with one, each window has its own
  // entry, so a modal in one leaves the tabs of another visible. The set holds windows, not
  // modals: two opens and one close leave no modal recorded.
  if (!app->local_workspace) {
    app->browser.modal_open.exchange(args.open);
    set_hosted_tab_visibility(handle, app->games_view);
    return Json(nullptr);
  }
  const std::string window = window_of_shell_label(context.webview_label).value_or("main");
  app->browser.modal_windows.with([&](auto& windows) {
    if (args.open) {
      windows.insert(window);
    } else {
      windows.erase(window);
    }
  });
  // The layout reads modal_windows itself, so it must run after the change above.
  apply_tab_layout(handle, window);
  return Json(nullptr);
}

CommandAnswer run_sign_out(AppHandle& handle, const WindowEnvironment& environment) {
  auto tab = first_hosted_tab_webview(handle);
  if (!tab) return command_refusal("The Elvast tab is closed.");
  auto site = parse_url(environment.website_address);
  if (!site) return command_refusal("The website address is not valid.");
  // Built on the origin, so any path in the configured address is dropped. If the navigation is
  // refused, the view stays as it was.
  if (auto sent = handle.shell().navigate(*tab, site->origin() + "/cdn-cgi/access/logout"); !sent) {
    return std::unexpected(sent.error());
  }
  show_games_view(handle, false);
  return Json(nullptr);
}

std::optional<std::filesystem::path> contribution_work_folder(AppHandle& handle, std::string_view contribution) {
  auto app = handle.app();
  if (!app || !app->corvana_store) return std::nullopt;
  return corvana::existing_contribution_folder(*app->corvana_store, contribution);
}

CommandAnswer run_desktop_profile(AppHandle& handle) {
  auto app = handle.app();
  auto profile = app ? app->profile.get() : std::nullopt;
  if (!profile) return command_refusal("This window uses the hosted sign-in.");
  return local_profile_json(*profile);
}

CommandAnswer run_desktop_settings(AppHandle& handle, const DesktopSettingsArgs& args) {
  auto app = handle.app();
  if (!app) return command_refusal("Unknown settings action.");
  if (args.action == "get") return settings_view(*app);
  if (args.action != "set") return command_refusal("Unknown settings action.");
  auto& shell = handle.shell();
  // The two fields are applied in turn, not as one: if the shade is refused below, a games change
  // sent with it is already stored and announced.
  if (args.games_enabled) {
    // Both copies must change together, since settings_view answers from this flag and not from
    // the settings.
    app->games_enabled = *args.games_enabled;
    app->settings.with([&](Settings& settings) { set_games_enabled(settings, *args.games_enabled); });
    emit_to_all_webviews(shell, "settings-changed", Json{{"gamesEnabled", *args.games_enabled}});
  }
  if (args.shade) {
    auto changed = app->settings.with([&](Settings& settings) { return set_shade(settings, *args.shade); });
    if (!changed) return std::unexpected(changed.error());
    emit_to_all_webviews(shell, "settings-changed", Json{{"shade", *args.shade}});
  }
  return settings_view(*app);
}

}  // namespace elvast::browser
