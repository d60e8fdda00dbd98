/*
 * Answers page requests to the memory, devices and corvana schemes. On the calling thread a
 * handler tests the web view's label and fetches the service handles; a request thread then runs
 * the remaining checks and the router, and sends the response. The checks run in a fixed order:
 * the tab's own application, then refuse_foreign_app_request, then the presence of services and
 * router. A page without access therefore learns nothing about which services are missing. Devices
 * and Corvana share one template, while Memory has its own path because it needs several services.
 */
#include "commands/scheme_handlers.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "commands/app_request_guard.h"
#include "commands/request_threads.h"
#include "commands/tab_labels.h"

namespace elvast {
namespace {

constexpr std::string_view kOnlyMemory = "Only Memory on this computer may ask this.";
constexpr std::string_view kOnlyDevices = "Only Devices on this computer may ask this.";
constexpr std::string_view kOnlyCorvana = "Only Corvana on this computer may ask this.";
constexpr std::string_view kMemoryUnavailable = "Memory on this computer is not available in this window.";
constexpr std::string_view kLocalAppsUnavailable = "Local applications are not available in this window.";
constexpr std::string_view kDevicesUnavailable = "Devices on this computer is not available in this window.";
constexpr std::string_view kCorvanaUnavailable = "Corvana on this computer is not available in this window.";

constexpr std::string_view kNoThread = "Elvast could not answer this request now. Please try again.";

// Each request on a thread of its own for as long as it runs (a waiting one
// of the request threads, or a new one), so no request ever waits for
// another. A thread the system refuses (it is out of them) gets the page a
// 503 at once rather than ending the program.
void start_request_thread(std::function<void()> body, const shell::SchemeResponder& respond) {
  // The body is moved away here, so on failure the answer cannot come from it; that is why the
  // responder is passed separately.
  if (auto started = request_threads().run(std::move(body)); !started) {
    std::fprintf(stderr, "scheme request: no thread could be started (%s)\n", started.error().c_str());
    respond(json_error_response(503, kNoThread));
  }
}

// A router's failure is its own to answer; one that escapes as an exception
// still gets an answer, so the page never waits forever.
template <typename Route>
HttpResponse route_safely(Route&& route) {
  // The standard exceptions are caught first because only they carry a text for the page; whatever
  // else is thrown gets the plain message.
  try {
    return route();
  } catch (const std::exception& failure) {
    return json_error_response(500, fmt::format("Elvast could not answer this request ({}).", failure.what()));
  } catch (...) {
    return json_error_response(500, "Elvast could not answer this request.");
  }
}

// Three services must be present, but the messages differ: a missing memory service or router
// names Memory, while a missing agents or chat service speaks of local applications. The router
// receives the whole LocalServices, so devices and corvana may still be null in it.
HttpResponse answer_memory(const LocalServices& services, const shell::SchemeRequest& request, bool tab,
                           const LocalAppRouters& routers) {
  if (!tab) return json_error_response(403, kOnlyMemory);
  if (auto refused = refuse_foreign_app_request(request, "memory")) return std::move(*refused);
  if (!services.memory) return json_error_response(503, kMemoryUnavailable);
  if (!services.agents || !services.chat) return json_error_response(503, kLocalAppsUnavailable);
  if (!routers.memory) return json_error_response(503, kMemoryUnavailable);
  return route_safely([&] { return routers.memory(services, request); });
}

// The single-service counterpart of answer_memory. A missing service and a missing router give the
// same 503, and the router is called only with a non-null handle.
template <typename Services, typename Router>
HttpResponse answer_single(const std::shared_ptr<Services>& services, const shell::SchemeRequest& request, bool tab,
                           const Router& router, std::string_view app, std::string_view refusal,
                           std::string_view unavailable) {
  if (!tab) return json_error_response(403, refusal);
  if (auto refused = refuse_foreign_app_request(request, app)) return std::move(*refused);
  if (!services || !router) return json_error_response(503, unavailable);
  return route_safely([&] { return router(services, request); });
}

// The Devices and Corvana handlers: one label test, one service handle.
template <typename Services, typename Router>
shell::SchemeHandler handle_single_service_scheme(LocalServicesSource source,
                                                  std::shared_ptr<Services> LocalServices::*handle, Router router,
                                                  bool (*is_own_tab)(std::string_view), std::string_view app,
                                                  std::string_view refusal, std::string_view unavailable) {
  return [source = std::move(source), handle, router = std::move(router), is_own_tab, app, refusal, unavailable](
             const std::string& label, shell::SchemeRequest request, shell::SchemeResponder respond) {
    bool tab = is_own_tab(label);
    // The member pointer picks one handle out of the returned set; the other handles are let go at
    // once and do not stay alive for the length of the request. An empty source counts as a
    // missing service.
    std::shared_ptr<Services> services = source ? source().*handle : nullptr;
    // The responder is shared between the body and the failure path of start_request_thread. This
    // local pointer keeps it alive for the 503 even if the refused body has already been
    // destroyed.
    auto shared = std::make_shared<shell::SchemeResponder>(std::move(respond));
    start_request_thread(
        [tab, router, app, refusal, unavailable, services = std::move(services), request = std::move(request),
         shared]() mutable {
          HttpResponse response = answer_single(services, request, tab, router, app, refusal, unavailable);
          // The handle is released before the response goes out, so a page that has its answer no
          // longer has this request holding the service. The lambda is mutable for this reset.
          services.reset();
          (*shared)(std::move(response));
        },
        *shared);
  };
}

}  // namespace

shell::SchemeHandler handle_memory_scheme(LocalServicesSource source, LocalAppRouters routers) {
  return [source = std::move(source), routers = std::move(routers)](
             const std::string& label, shell::SchemeRequest request, shell::SchemeResponder respond) {
    bool tab = is_memory_tab_label(label);
    // An empty source yields a set of null handles, which answer_memory turns into a 503 for a
    // Memory tab and a 403 for other web views.
    LocalServices services = source ? source() : LocalServices{};
    auto shared = std::make_shared<shell::SchemeResponder>(std::move(respond));
    start_request_thread(
        [tab, routers, services = std::move(services), request = std::move(request), shared]() mutable {
          HttpResponse response = answer_memory(services, request, tab, routers);
          // Lets go of the whole set of handles before responding, as the single-service handler
          // does with its one.
          services = {};
          (*shared)(std::move(response));
        },
        *shared);
  };
}

shell::SchemeHandler handle_devices_scheme(LocalServicesSource source, LocalAppRouters routers) {
  // Only the devices router is moved out of the set; the other routers are dropped with the
  // parameter.
  return handle_single_service_scheme(std::move(source), &LocalServices::devices, std::move(routers.devices),
                                      is_devices_tab_label, "devices", kOnlyDevices, kDevicesUnavailable);
}

shell::SchemeHandler handle_corvana_scheme(LocalServicesSource source, LocalAppRouters routers) {
  return handle_single_service_scheme(std::move(source), &LocalServices::corvana, std::move(routers.corvana),
                                      is_corvana_tab_label, "corvana", kOnlyCorvana, kCorvanaUnavailable);
}

void register_scheme_handlers(shell::WindowShell& shell, LocalServicesSource services, LocalAppRouters routers) {
  shell.register_scheme("memory", handle_memory_scheme(services, routers));
  shell.register_scheme("devices", handle_devices_scheme(services, routers));
  // Only the last registration may move. Moving earlier would leave the later handlers with an
  // empty source and empty routers, and they would answer 503.
  shell.register_scheme("corvana", handle_corvana_scheme(std::move(services), std::move(routers)));
}

}  // namespace elvast
