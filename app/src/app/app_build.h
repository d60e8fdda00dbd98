#pragma once
// Building App: an ordered list of steps, each taking what the earlier ones
// produced. A subsystem plugs its opener into the list; until it does, its
// part of App stays absent.
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/start_options.h"
#include "app/web_view_start.h"
#include "core/result.h"

namespace elvast {

// What the desktop layers lend the services built here, each asked only once
// App is registered.
struct AppHooks {
  // The signed-in workspace account of the main-site tab {id, email}, or the
  // sentence that says why there is none; Memory sync asks it.
  std::function<std::expected<Json, std::string>(App&)> workspace_account;
  // Told, on the building thread, what the web engine needs as soon as the
  // web view options are set, so the window shell can start its engine while
  // the stores open. Not told when building fails before that.
  std::function<void(const WebViewStart&)> web_view_options_set;
};

// Builds App once, before any window exists, or gives the one sentence that
// stops start-up (for example "Automation runs only in fixture mode.").
// Creates or writes only the files the stores and records of the steps own.
// The data folder a start with these options works in, as building App
// chooses it: the fixture's in test mode, else the person's own.
Result<std::filesystem::path, std::string> start_data_folder(const AppIdentity& identity, const StartOptions& options);

Result<std::shared_ptr<App>, std::string> build_app(const AppIdentity& identity, const StartOptions& options,
                                                    AppHooks hooks = {});

// What the steps share while App is being built.
struct Construction;

// One step of start-up: what it needs from earlier steps and what it gives
// to later ones, by name (the services among them are rows of the services
// table). A step may give nothing when what it needs is absent, as the
// stores of the local workspace without a profile.
struct BuildStep {
  std::string_view name;
  Result<void, std::string> (*run)(Construction&);
  std::vector<std::string_view> needs;
  std::vector<std::string_view> gives;
};

// The steps of start-up in their order.
std::span<const BuildStep> app_build_steps();

// Refuses an order in which a step needs what no earlier step gives, naming
// both, so a step moved or left out stops start-up instead of leaving its
// users without their service.
Result<void, std::string> check_build_order(std::span<const BuildStep> steps);

// build_app over the given steps in their order, their order checked first.
Result<std::shared_ptr<App>, std::string> build_app_with_steps(std::span<const BuildStep> steps,
                                                               const AppIdentity& identity,
                                                               const StartOptions& options, AppHooks hooks = {});

// "beta" when the identifier ends with ".beta", else "stable".
std::string_view edition_of_identifier(std::string_view identifier);

}  // namespace elvast
