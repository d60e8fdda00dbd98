/*
 * Answers the packages, feed, curation and tools addresses of the local API. A request's address
 * is parsed and cut into pieces, and the method and pieces choose a handler that works on the
 * stores in the services it is handed. Handlers return JSON or an ApiError, and the entry point
 * alone turns these, or the lack of a route, into an HTTP response. Starting a review also nudges
 * the background runner, but the answer does not depend on whether that works.
 */
#include "local_apps/local_api_routes.h"

#include "agents/documents/builtin_agents.h"
#include "capabilities/capability_table.h"
#include "chat/store/service/chat_service.h"
#include "core/request_input.h"
#include "core/result.h"
#include "core/try.h"
#include "curation/curation_run.h"
#include "curation/curation_schedule.h"
#include "feed/feed.h"
#include "memory/store/memory_services.h"
#include "packages/package_lifecycle.h"
#include "packages/package_list.h"
#include "packages/package_registry.h"

namespace elvast {
namespace {

constexpr std::string_view kNotServed = "That address is not served here.";
using Answer = Result<Json, ApiError>;
using Segments = std::vector<std::string>;

// The pieces of the parsed path after "/elvast/api/", empty ones dropped.
Segments route_segments(const Url& url) {
  // For "/elvast/api/feed/x/dismiss" the result is {"feed", "x", "dismiss"}. A trailing or doubled
  // slash adds no piece, so "/elvast/api/feed/" gives the same {"feed"} as the address without it.
  constexpr std::string_view kPrefix = "/elvast/api/";
  const std::string path = url.pathname();
  Segments pieces;
  if (path.size() < kPrefix.size() || !path.starts_with(kPrefix)) return pieces;
  std::string_view rest = std::string_view(path).substr(kPrefix.size());
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (auto piece = rest.substr(0, slash); !piece.empty()) pieces.emplace_back(piece);
    // Must come before the next line: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last piece forever.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return pieces;
}

// A member of the body as text; anything else (or a body that is no object) is "".
std::string body_text(const Json& body, const char* key) {
  if (!body.is_object()) return {};
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Turns a missing registry into a 503, so a caller that gets a value may dereference the pointer
// without a further check.
std::expected<std::shared_ptr<packages::PackageRegistry>, ApiError> registry() {
  auto published = packages::published_package_registry();
  if (!published) return std::unexpected(api_error(503, "Packages are not available in this window."));
  return published;
}

// The body is read before the registry is looked up, so malformed JSON is a 400 even where
// packages are unavailable. Missing or non-text members arrive as "", and apart from the install
// folder it is left to the package functions to judge them.
Answer package_action(std::string_view action, const shell::SchemeRequest& request) {
  const Json body = TRY(request_json_body(request.body));
  if (action == "install") {
    const std::string folder = body_text(body, "path");
    if (folder.empty()) return std::unexpected(api_error(400, "Name the package folder."));
    return packages::install_package(*TRY(registry()), folder);
  }
  if (action == "activate") {
    return packages::activate_package(*TRY(registry()), body_text(body, "id"), body_text(body, "version"));
  }
  if (action == "rollback") return packages::rollback_package(*TRY(registry()), body_text(body, "id"));
  // Reached for "failed", the one remaining action that route() lets through. A new action added
  // there needs its own branch above, or it would be recorded as a failure report.
  return packages::report_package_failure(*TRY(registry()), body_text(body, "id"), body_text(body, "version"),
                                          body_text(body, "reason"));
}

Answer curation_overview(const LocalServices& services) {
  auto& store = *services.memory->store;
  Json schedule = TRY(curation::get_curation_schedule(store));
  Json runs = TRY(curation::list_curation_runs(store));
  return Json{{"schedule", std::move(schedule)}, {"runs", std::move(runs)}, {"available", curation_availability(*services.chat)}};
}

// Unlike body_text, keeps "absent or not text" apart from empty text, so an unset model or effort
// is passed on as nullopt.
std::optional<std::string> text_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A review asked for by the person, reviewed by the main agent.
Answer run_curation_now(const LocalServices& services) {
  const Json main = TRY(agents::ensure_main_agent(*services.agents));
  auto& store = *services.memory->store;
  const Json schedule = TRY(curation::get_curation_schedule(store));
  // A main agent without a text id gives an empty curator here instead of an error.
  const std::string curator = text_of(main, "id").value_or("");
  auto run = TRY(curation::start_curation_run(store, curator, "manual", text_of(schedule, "model"),
                                              text_of(schedule, "effort")));
  // Comes after the run has been recorded, so a runner that wakes can find it. The result is
  // ignored: the run is returned whether or not a runner is alive.
  wake_runner(*services.chat);
  return curation::curation_run_json(run);
}

Answer list_feed_route(const LocalServices& services, const Url& url) {
  // A repeated parameter is refused with an error. Only the exact text "true" asks for everything;
  // "1", "TRUE" or no parameter give the ordinary list.
  auto all = TRY(single_query_param(url, "all"));
  return feed::list_feed(*services.memory->store, all == std::optional<std::string>("true"));
}

// nullopt when no route takes the method and pieces.
std::optional<Answer> route(const LocalServices& services, const shell::SchemeRequest& request, const Url& url,
                            const Segments& s) {
  // Methods are compared exactly. Pieces are compared by count as well as by name, so an extra
  // piece falls through to nullopt instead of matching a shorter route.
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  if (get && s.size() == 1) {
    if (s[0] == "tools") return tool_status(*services.agents);
    if (s[0] == "packages") {
      auto published = registry();
      if (!published) return std::unexpected(published.error());
      // The first * opens the expected, the second the pointer inside it, which registry() never
      // returns as null.
      return packages::list_packages(**published);
    }
    if (s[0] == "curation") return curation_overview(services);
    if (s[0] == "feed") return list_feed_route(services, url);
  }
  if (get && s.size() == 3 && s[0] == "curation" && s[1] == "runs") {
    auto run = curation::get_curation_run(*services.memory->store, s[2]);
    if (!run) return std::unexpected(run.error());
    return curation::curation_run_json(*run);
  }
  // The four names are listed here because package_action treats whatever it does not recognise as
  // a failure report.
  if (post && s.size() == 2 && s[0] == "packages" &&
      (s[1] == "install" || s[1] == "activate" || s[1] == "rollback" || s[1] == "failed")) {
    return package_action(s[1], request);
  }
  if (post && s.size() == 2 && s[0] == "curation" && s[1] == "schedule") {
    auto body = request_json_body(request.body);
    if (!body) return std::unexpected(body.error());
    return curation::update_curation_schedule(*services.memory->store, *body);
  }
  if (post && s.size() == 2 && s[0] == "curation" && s[1] == "run") return run_curation_now(services);
  if (post && s.size() == 3 && s[0] == "feed" && (s[2] == "dismiss" || s[2] == "restore")) {
    // The middle piece is the entry's id: POST feed/x/dismiss sets entry x to "dismissed", and
    // feed/x/restore sets it back to "active".
    return feed::set_feed_entry_state(*services.memory->store, s[1], s[2] == "dismiss" ? "dismissed" : "active");
  }
  return std::nullopt;
}

}  // namespace

HttpResponse serve_local_api(const LocalServices& services, const shell::SchemeRequest& request) {
  auto url = parse_url(request.url);
  if (!url) return json_error_response(400, "That address is not valid.");
  auto answer = route(services, request, *url, route_segments(*url));
  // Two layers are told apart: an empty optional means no route matched and becomes 404, while a
  // filled one may still hold a handler's error, which keeps its own status.
  if (!answer) return json_error_response(404, kNotServed);
  if (!*answer) return error_response(answer->error());
  return json_response(200, **answer);
}

// Returns the state found before any start, so it is false even when this call has just started
// the runner. Without a delivery part there is nothing to ask or start.
bool wake_runner(ChatService& service) {
  if (!service.delivery) return false;
  const bool alive = service.delivery->runner_alive().alive;
  if (!alive && service.auto_start_runner) {
    // The route answers with the queued run whether or not the runner starts;
    // the next tick of the scheduler tries again.
    ignore_failure(service.delivery->start_background_runner(),
                   "the route answers with the queued run whether or not the runner starts; the next tick tries again");
  }
  return alive;
}

std::expected<Json, ApiError> tool_status(AgentsStore& agents) {
  // A main agent that cannot be had only leaves every agent without curation.
  std::optional<std::string> main_id;
  // Done before the agents are listed, so that a main agent made by this call can appear in the
  // list.
  if (auto main = agents::ensure_main_agent(agents); main && (*main)["id"].is_string()) main_id = (*main)["id"];
  const Json listed = TRY(agents::list_agents(agents));
  std::vector<Json> documents;
  if (listed["agents"].is_array()) documents.assign(listed["agents"].begin(), listed["agents"].end());
  return capabilities::tools_listing(documents, main_id);
}

Json curation_availability(ChatService& service) {
  bool signed_in = false;
  if (service.chatgpt) {
    auto status = service.chatgpt->provider_status();
    // A failed status, one that is not an object, or a missing or non-boolean "signedIn" all count
    // as signed out.
    signed_in = status && status->is_object() && status->value("signedIn", Json()) == true;
  }
  const bool attached = service.delivery != nullptr;
  // Stays null exactly when "ok" is true. If both conditions fail, the sign-in is the reason
  // given.
  Json reason = nullptr;
  if (!signed_in) {
    reason = "Connect ChatGPT in Server to run reviews.";
  } else if (!attached) {
    reason = "Devices on this computer is not open.";
  }
  return Json{{"ok", signed_in && attached}, {"provider", "chatgpt"}, {"signedIn", signed_in}, {"reason", reason}};
}

}  // namespace elvast
