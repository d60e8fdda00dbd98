#pragma once
// The handlers of the three custom schemes `memory`, `devices` and `corvana`.
// A handler decides on the shell's thread only whether the asking web view is
// a tab of the scheme's own application and which service handles the
// request may use; a new thread per request then answers: 403 for any other
// web view, 503 when a service is missing, otherwise the scheme's router.
#include <functional>
#include <memory>

#include "core/api_error.h"
#include "shell/window_shell.h"

namespace elvast {

// The request contexts of the local applications, defined by their own
// subsystems; here they are only handed on.
struct MemoryServices;
struct AgentsStore;
struct ChatService;
struct CorvanaServices;
struct DevicesServices;
namespace devices {
class DevicesStore;
}

// The service handles of `App`, each absent when its service could not be
// opened at start-up (or `App` is not registered yet).
struct LocalServices {
  std::shared_ptr<MemoryServices> memory;
  std::shared_ptr<AgentsStore> agents;
  std::shared_ptr<ChatService> chat;
  std::shared_ptr<CorvanaServices> corvana;
  std::shared_ptr<DevicesServices> devices;
  // The devices store itself, for the folder grants the Server page lists.
  std::shared_ptr<devices::DevicesStore> devices_store;
};

// Gives clones of `App`'s handles; called once per request on the shell's
// thread, so it must not wait for anything but `App`'s own short locks.
using LocalServicesSource = std::function<LocalServices()>;

// The routers of the local applications. Each runs on the request's thread
// with the handles that passed the checks (the Memory router gets all five;
// Corvana and Devices may be absent for it). A router that is not plugged in
// yet leaves its scheme answering that the application is not available.
struct LocalAppRouters {
  std::function<HttpResponse(const LocalServices&, const shell::SchemeRequest&)> memory;
  std::function<HttpResponse(const std::shared_ptr<DevicesServices>&, const shell::SchemeRequest&)> devices;
  std::function<HttpResponse(const std::shared_ptr<CorvanaServices>&, const shell::SchemeRequest&)> corvana;
};

shell::SchemeHandler handle_memory_scheme(LocalServicesSource services, LocalAppRouters routers);
shell::SchemeHandler handle_devices_scheme(LocalServicesSource services, LocalAppRouters routers);
shell::SchemeHandler handle_corvana_scheme(LocalServicesSource services, LocalAppRouters routers);

// Registers the three handlers with the shell (before it runs).
void register_scheme_handlers(shell::WindowShell& shell, LocalServicesSource services, LocalAppRouters routers);

}  // namespace elvast
