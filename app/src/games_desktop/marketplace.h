#pragma once
// The marketplace: the five built-in applications (open only), the Games
// extension (install, update, remove) and one application listed but not yet
// offered; the catalogue answer and one action on one entry.
#include <expected>
#include <string>

#include "app/app.h"
#include "core/json.h"
#include "core/package_action.h"

namespace elvast {

// What the Games entry is built from: the extension's status object, the
// install progress, whether the player is ready and whether this build has a
// Games download source.
struct GamesCatalogInputs {
  Json status;
  Json progress;
  bool player_ready = false;
  bool published = false;
};

// {format: 1, entries, progress}, every key in the order the page is given
// it.
OrderedJson build_marketplace_catalog(const GamesCatalogInputs& games);
// The catalogue of this computer now.
OrderedJson current_marketplace_catalog(const App& app);

// The entry offering the action, or "That application is not in this
// catalog." / "That action is not available. Refresh the marketplace and try
// again.".
std::expected<OrderedJson, std::string> find_catalog_entry(const OrderedJson& catalog, const std::string& id,
                                                           PackageAction action);

// {catalog, destination} for "open"; {catalog, message} after the others.
std::expected<OrderedJson, std::string> run_marketplace_action(AppHandle& handle, App& app, const std::string& id,
                                                               PackageAction action);

}  // namespace elvast
