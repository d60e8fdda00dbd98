#pragma once
// Building App: an ordered list of steps, each taking what the earlier ones
// produced. A subsystem plugs its opener into the list; until it does, its
// part of App stays absent.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/start_options.h"

namespace elvast {

// What the desktop layers lend the services built here, each asked only once
// App is registered.
struct AppHooks {
  // The signed-in workspace account of the main-site tab {id, email}, or the
  // sentence that says why there is none; Memory sync asks it.
  std::function<std::expected<Json, std::string>(App&)> workspace_account;
};

// Builds App once, before any window exists, or gives the one sentence that
// stops start-up (for example "Automation runs only in fixture mode.").
// Creates or writes only the files the stores and records of the steps own.
std::expected<std::shared_ptr<App>, std::string> build_app(const AppIdentity& identity, const StartOptions& options,
                                                           AppHooks hooks = {});

// "beta" when the identifier ends with ".beta", else "stable".
std::string_view edition_of_identifier(std::string_view identifier);

}  // namespace elvast
