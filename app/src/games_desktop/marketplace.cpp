/*
 * Builds the marketplace catalogue as JSON and carries out one action on one of its entries. The
 * Games entry is derived from the extension's status, the install progress, the player's readiness
 * and the presence of a download address; the other entries are fixed. An action is looked up in a
 * catalogue built at that moment, so the actions a record offers are also the rule for what may
 * run. The answer then carries a catalogue built again, after the action.
 */
#include "games_desktop/marketplace.h"

#include "desktop_ui/marketplace_records.h"
#include "games/extension/games_extension.h"
#include "games/lib/pack_update.h"
#include "games_desktop/extension_action.h"
#include "games_desktop/games_link.h"
#include "games_desktop/games_view.h"

namespace elvast {
namespace {

using Action = PackageAction;
constexpr std::string_view kNoSource = "This build has no Games download source. Update Elvast to install Games.";

CatalogEntry core_entry(std::string id, std::string name, std::string description, std::string destination) {
  return CatalogEntry{std::move(id), std::move(name), std::move(description), PackageKind::core,
                      PackageState::included, {Action::open}, std::move(destination)};
}

// A missing key, a value of another type or a status that is no object reads as false. The
// contains check has to come before the index, because a const Json must not be indexed with a key
// it lacks.
bool flag(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() && object[key].get<bool>();
}

// The first matching branch decides, so their order matters: a running install offers no action,
// even when the status also says installed. For example, available with a published source gives
// Install alone, but with a non-empty others list it becomes update_available with Update and
// Remove.
CatalogEntry games_entry(const GamesCatalogInputs& games) {
  CatalogEntry entry{"games", "Games", "Install the room's player on this computer. Removing it keeps your saves.",
                     PackageKind::extension, PackageState::unavailable, {}, "games"};
  const Json& status = games.status;
  if (status.is_object() && status.contains("id") && status["id"].is_string()) entry.version = status["id"].get<std::string>();
  // Only an unsigned number is taken, so a negative or fractional size leaves the field unset.
  if (status.is_object() && status.contains("bytes") && status["bytes"].is_number_unsigned()) {
    entry.bytes = status["bytes"].get<std::uint64_t>();
  }
  const bool others = status.is_object() && status.contains("others") && status["others"].is_array() &&
                      !status["others"].empty();
  const bool available = flag(status, "available");
  if (games.progress.is_object() && games.progress.value("phase", Json()) == "installing") {
    entry.state = PackageState::installing;
    entry.reason = "Games is being installed. You can keep using Elvast.";
  } else if (flag(status, "installed")) {
    entry.state = PackageState::installed;
    entry.actions = {Action::open, Action::update, Action::remove};
  } else if (available && games.published && others) {
    entry.state = PackageState::update_available;
    entry.actions = {Action::update, Action::remove};
  } else if (available && games.published) {
    entry.state = PackageState::available;
    entry.actions = {Action::install};
  } else if (!available && games.player_ready) {
    entry.state = PackageState::included;
    entry.actions = {Action::open};
    entry.reason = "Games is included with this development build.";
  } else {
    // Remove stays on offer while others is non-empty, even though nothing can be installed from
    // here.
    if (others) entry.actions = {Action::remove};
    entry.reason = std::string(available ? kNoSource : kNoPlayerInThisBuild);
  }
  return entry;
}

}  // namespace

OrderedJson build_marketplace_catalog(const GamesCatalogInputs& games) {
  std::vector<CatalogEntry> entries = {
      core_entry("memory", "Memory", "Your documents, notes, canvases and files.", "memory"),
      core_entry("chat", "Chats", "Talk with your assistant and see the results.", "chat"),
      core_entry("agents", "Agents", "Choose and manage the agents doing your work.", "agents"),
      core_entry("corvana", "Corvana", "Your applications, projects and saved releases.", "corvana"),
      core_entry("compute", "Devices", "This computer and the computers you connect.", "compute"),
      games_entry(games),
      CatalogEntry{"tvo", "Venue planner", "An application from Quorvel.", PackageKind::application,
                   PackageState::unavailable, {}, std::nullopt, std::nullopt, std::nullopt,
                   "Not published in the marketplace yet."},
  };
  OrderedJson list = OrderedJson::array();
  for (const auto& entry : entries) list.push_back(catalog_entry_record(entry));
  return OrderedJson{{"format", 1}, {"entries", std::move(list)}, {"progress", games.progress}};
}

OrderedJson current_marketplace_catalog(const App& app) {
  return build_marketplace_catalog({extension_status_json(*app.extension), app.extension_status.get(), player_ready(app),
                                    app.games_extension_address.has_value()});
}

// The first entry with the id settles the search. A known id without the action, such as Games
// during an install with its empty actions list, gets the refresh sentence; an unknown id gets the
// other one.
std::expected<OrderedJson, std::string> find_catalog_entry(const OrderedJson& catalog, const std::string& id,
                                                           PackageAction action) {
  for (const auto& entry : catalog["entries"]) {
    if (entry["id"] != id) continue;
    for (const auto& offered : entry["actions"]) {
      if (offered == package_action_text(action)) return entry;
    }
    return std::unexpected(std::string("That action is not available. Refresh the marketplace and try again."));
  }
  return std::unexpected(std::string("That application is not in this catalog."));
}

std::expected<OrderedJson, std::string> run_marketplace_action(AppHandle& handle, App& app, const std::string& id,
                                                               PackageAction action) {
  auto entry = find_catalog_entry(current_marketplace_catalog(app), id, action);
  if (!entry) return std::unexpected(entry.error());
  // Opening changes nothing here: the caller receives the entry's destination and does the move
  // itself.
  if (action == Action::open) {
    return OrderedJson{{"catalog", current_marketplace_catalog(app)}, {"destination", (*entry)["destination"]}};
  }
  Json message(nullptr);
  // With the extension installed, Update calls emit_status and returns its result as the message.
  // Otherwise Update runs the same "install" action as Install, which is the update_available
  // case, and the message stays null.
  if (action == Action::update && extension_installed(*app.extension)) {
    message = emit_status(handle, app);
  } else {
    auto acted = run_games_extension_action(handle, app, action == Action::remove ? "remove" : "install");
    if (!acted) return std::unexpected(acted.error());
  }
  return OrderedJson{{"catalog", current_marketplace_catalog(app)}, {"message", message}};
}

}  // namespace elvast
