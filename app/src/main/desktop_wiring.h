#pragma once
// Joins the command layer to App: the services its windows and tabs are
// built with, the set-up step's window services, and the scheme and command
// handlers registered with the shell.
#include <memory>

#include "app/app.h"
#include "commands/window_environment.h"
#include "commands/scheme_handlers.h"
#include "config/build_context.h"
#include "local_apps/local_app_router.h"
#include "main/setup.h"

namespace elvast {

// What the command layer's windows and tabs are built with, over the App
// that start-up built.
WindowEnvironment window_environment_for(AppHandle& handle, App& app);

// What the set-up step opens windows with.
SetupServices setup_services_for(const WindowEnvironment& environment);

// Sends the room's changes to every web view and makes the hosted site
// reachable through its main-site tab.
void connect_games(AppHandle& handle, App& app);

// Every request of the program's views to a running release carries that
// release's access key, from the moment its server starts; no other client
// learns it.
void connect_release_access(AppHandle& handle, App& app);

// What the local applications' router answers beyond its own routes: the
// Chat, Agents and Canvas files built into the program.
LocalAppPlugins local_app_plugins();

// The routers of the memory, devices and corvana schemes.
LocalAppRouters local_app_routers();

// The services of the local applications as App holds them.
LocalServices local_services_of(const App& app);

// Registers, in this order, the schemes memory, devices and corvana and the
// command handler behind the permission tables, with the command bodies that
// exist in this build.
void register_shell_handlers(AppHandle& handle, const AppContext& context, const WindowEnvironment& environment);

}  // namespace elvast
