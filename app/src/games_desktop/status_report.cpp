#include "games_desktop/status_report.h"

#include "app/app_info.h"
#include "corvana/store/corvana_store.h"
#include "devices/store/devices_store.h"
#include "updates/update_manager.h"
#include "games/extension/games_extension.h"
#include "games/lib/games_library.h"
#include "games/saves/save_folders.h"
#include "games_desktop/games_view.h"
#include "room/room.h"
#include "shell/window_shell.h"

namespace elvast {
namespace {

constexpr std::string_view kDefaultProductName = "Elvast";

Json identity_of(const App& app) {
  if (!app.hosted_site) return Json{{"state", "unknown"}};
  return app.hosted_site->status_json();
}

// The site's person, or the one remembered while the site is offline.
std::optional<std::string> site_account(const Json& identity) {
  const std::string state = identity.value("state", "");
  if ((state == "person" || state == "offline") && identity.contains("id") && identity["id"].is_string()) {
    return identity["id"].get<std::string>();
  }
  return std::nullopt;
}

// A built-in application's address, written the way this window engine
// serves its scheme, so the page opens it at an address the engine answers.
Json local_app(const AppHandle& handle, std::string_view scheme) {
  const std::string origin = handle.shell().origin_of(scheme);
  return Json{{"home", origin + "/"}, {"origin", origin}};
}

Json local_memory(const AppHandle& handle, const App& app) {
  if (!app.memory_store) return nullptr;
  return local_app(handle, "memory");
}

Json local_devices(const AppHandle& handle, const App& app) {
  if (!app.devices_store) return nullptr;
  Json devices = local_app(handle, "devices");
  devices["machineId"] = app.devices_store->identity().id;
  return devices;
}

// The git check runs only for an open store.
Json local_corvana(const AppHandle& handle, const App& app) {
  if (!app.corvana_store) return nullptr;
  Json corvana = local_app(handle, "corvana");
  corvana["engine"] = corvana::git_engine_status(*app.corvana_store);
  return corvana;
}

// A copy: the window's page takes them out itself once it opened them.
Json arrivals_of(const App& app, const std::optional<std::string>& window) {
  Json arrivals = Json::array();
  if (!window) return arrivals;
  app.browser.arrivals.with([&](const auto& all) {
    auto found = all.find(*window);
    if (found == all.end()) return;
    for (const auto& record : found->second) arrivals.push_back(record);
  });
  return arrivals;
}

// The tab whose view the program opened before the window's page asked, or null.
Json first_tab_of(const App& app, const std::optional<std::string>& window) {
  if (!window) return nullptr;
  return app.browser.first_tabs.with([&](const auto& tabs) {
    auto found = tabs.find(*window);
    return found == tabs.end() ? Json(nullptr) : found->second.tab;
  });
}

Json app_object(const AppHandle& handle, const App& app, const std::optional<std::string>& window) {
  const auto& product = handle.identity().product_name;
  const bool browser = app.local_workspace;
  return Json{{"arrivals", arrivals_of(app, window)},
              {"browser", browser},
              {"desktopUi", app.desktop_ui.get()},
              {"edition", app.edition},
              {"fixture", app.fixture_mode},
              {"firstTab", first_tab_of(app, window)},
              {"gamesEnabled", app.games_enabled.load()},
              {"launch", app.pending_launch_target ? Json(*app.pending_launch_target) : Json(nullptr)},
              {"localCorvana", local_corvana(handle, app)},
              {"localDevices", local_devices(handle, app)},
              {"localMemory", local_memory(handle, app)},
              {"popups", browser},
              {"productName", product.empty() ? std::string(kDefaultProductName) : product},
              {"settings", app.settings.with([](const Settings& settings) { return settings_to_json(settings); })},
              {"update", update_status_json(update_status_snapshot(app.updates))},
              {"updates", update_feed_info(app.updates.config())},
              {"version", handle.identity().version},
              {"website", website_address(app)}};
}

Json extension_object(const App& app) {
  Json extension = extension_status_json(*app.extension);
  extension["ready"] = player_ready(app);
  if (!build_has_player(app)) extension["reason"] = kNoPlayerInThisBuild;
  extension["installing"] = app.extension_status.get();
  extension["published"] = app.games_extension_address.has_value();
  return extension;
}

// With the browser chrome and a local profile, a site that names nobody
// shows this computer's profile instead.
void use_local_identity(App& app, Json& report) {
  if (!app.local_workspace) return;
  const auto profile = app.profile.get();
  if (!profile) return;
  const Json& identity = report["identity"];
  const std::string state = identity.is_object() ? identity.value("state", "") : "";
  if (state == "person" || state == "waiting" || state == "offline") return;
  report["identity"] = Json{{"id", profile->id}, {"label", profile->display_name}, {"state", "local"}};
  // The room plays under this profile then (games_view), so its save is the
  // one the page tells of, not the nobody's the report was first built for.
  const auto save = read_account_save(app.games->save_folders, profile->id);
  report["save"] = save ? *save : Json(nullptr);
}

}  // namespace

Json status_report(const AppHandle& handle, App& app, const std::optional<std::string>& window) {
  const Json identity = identity_of(app);
  Json report = games_status_json(*app.games, site_account(identity));
  // The link lock is held while the report is built, so `link` and
  // `identity` come from one moment of a sign-in through the tab.
  app.games_link.with([&](const GamesLink& link) {
    report["identity"] = identity;
    report["room"] = room_state_snapshot(*app.room);
    report["tab"] = app.games_view ? "games" : "elvast";
    report["link"] = Json{{"note", link.note ? Json(*link.note) : Json(nullptr)}, {"running", link.running}};
    report["extension"] = extension_object(app);
    report["app"] = app_object(handle, app, window);
    use_local_identity(app, report);
  });
  return report;
}

}  // namespace elvast
