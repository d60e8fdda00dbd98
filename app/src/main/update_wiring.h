#pragma once
// Joins the update service to App, the window shell and the command layer:
// where status changes go, what an install checks and closes first, how it
// puts the release in place, the four update commands and the update loop.
#include <string>
#include <vector>

#include "app/app.h"
#include "commands/command_bodies.h"
#include "updates/update_install.h"

namespace elvast {

// The questions of the readiness check that this build can ask.
// The readiness questions: the runner's heartbeat always, the pages' answers
// only with a handle (an automation run has no pages).
ReadinessProbes update_readiness_probes(const App& app, AppHandle* handle);

// What an install of the windowed process or of an automation run uses;
// `install` is the updater's install step (none in a rehearsal).
InstallServices update_install_services(App& app,
                                        std::function<std::expected<void, std::string>(const DownloadedUpdate&)> install,
                                        AppHandle* handle);

// Sends status changes to the pages, and makes the shell's installer put a
// release in place and end the program, which then starts again with
// `restart_arguments`.
void connect_updates(AppHandle& handle, App& app, std::vector<std::string> restart_arguments);

// The bodies of app_update_check, app_update_install, app_update_status and
// app_update_cancel over the registered App.
void plug_update_commands(CommandBodies& bodies, AppHandle& handle);

// Starts the update loop over the registered App.
void start_update_loop(AppHandle& handle, std::chrono::seconds first_delay);

}  // namespace elvast
