/*
 * Takes every request of the built-in applications, refuses those that do not come from the Memory
 * application, and hands the rest to the part that owns the path. The checks run in a fixed order:
 * guard, files, local API, server status, agent activity, agents, chat, Corvana, and the Memory
 * window for what is left. Ownership is decided on the path as it was sent, not on the parsed
 * address. The response of the first owner to match is returned unchanged.
 */
#include "local_apps/local_app_router.h"

#include "agents/http/agents_api.h"
#include "agents/store/agent_activity.h"
#include "agents/store/agents_store.h"
#include "chat/http/chat_router.h"
#include "chat/store/requests/agent_activity.h"
#include "commands/app_request_guard.h"
#include "core/http_headers.h"
#include "corvana/api/routes/corvana_window.h"
#include "local_apps/local_api_routes.h"
#include "local_apps/server_status.h"
#include "memory/http/memory_window.h"
#include "memory/store/memory_services.h"
#include "packages/package_files.h"

namespace elvast {
namespace {

constexpr std::string_view kGuardRefusal = "Only this computer's private applications may ask this.";
constexpr std::string_view kApiPrefix = "/elvast/api/";
constexpr std::string_view kAgentsPrefix = "/elvast/api/agents/";
constexpr std::string_view kActivitySuffix = "/activity";
constexpr std::string_view kChatPath = "/elvast/api/chat";
constexpr std::string_view kCorvanaPath = "/elvast/api/corvana";

// The path itself or anything below it; "feeds" is not under "feed".
bool is_at_or_under(std::string_view path, std::string_view prefix) {
  // The character after the prefix must be a slash, so "/elvast/api/feed/" and
  // "/elvast/api/feed/x" belong to "/elvast/api/feed".
  return path == prefix || (path.starts_with(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

bool is_local_api_path(std::string_view path) {
  for (std::string_view name : {"packages", "feed", "curation", "tools"}) {
    if (is_at_or_under(path, std::string(kApiPrefix) + std::string(name))) return true;
  }
  return false;
}

bool is_activity_path(std::string_view path) {
  // The prefix has 19 characters and the suffix 9, so 28 is a path with an empty id,
  // "/elvast/api/agents//activity". The 27 characters of "/elvast/api/agents/activity" match both
  // ends by sharing one slash, and the id length would come out as 19 + 9 short by one and wrap
  // around. Keep this number in step with the two constants.
  constexpr std::size_t kShortest = 28;
  return path.size() >= kShortest && path.starts_with(kAgentsPrefix) && path.ends_with(kActivitySuffix);
}

// The agent's activity in the agents store with its chat part added.
HttpResponse serve_agent_activity(const LocalServices& services, std::string_view path) {
  // Relies on is_activity_path having accepted the path; otherwise the subtraction could wrap
  // below zero.
  const auto id = path.substr(kAgentsPrefix.size(), path.size() - kAgentsPrefix.size() - kActivitySuffix.size());
  auto activity = agents::agent_activity(*services.agents, id);
  if (!activity) return error_response(activity.error());
  auto with_chat = chat::agent_chat_activity(*services.chat, id, std::move(*activity));
  if (!with_chat) return error_response(with_chat.error());
  return json_response(200, *with_chat);
}

std::optional<HttpResponse> serve_file(const shell::SchemeRequest& request, std::string_view path,
                                       const LocalAppPlugins& plugins) {
  if (request.method != "GET") return std::nullopt;
  // Files of published packages are tried before the built-in application files, so a package wins
  // where both have the path.
  if (auto file = packages::serve_published_package_file(path)) {
    return no_store_response(200, file->content_type, std::move(file->bytes));
  }
  if (plugins.app_files) return plugins.app_files(path);
  return std::nullopt;
}

}  // namespace

bool is_memory_app_url(const Url& url) { return is_local_app_address(url, "memory"); }

std::string raw_request_path(std::string_view url) {
  const auto authority = url.find("://");
  // An address without "://" gives an empty path, which matches none of the prefixes; one with no
  // slash after the host gives "/".
  if (authority == std::string_view::npos) return {};
  const auto rest = url.substr(authority + 3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  const auto path = rest.substr(slash);
  // With neither "?" nor "#", find_first_of gives npos and the whole path is kept.
  return std::string(path.substr(0, path.find_first_of("?#")));
}

HttpResponse serve_local_app_request(const LocalServices& services, const shell::SchemeRequest& request,
                                     const LocalAppPlugins& plugins) {
  // A page of another site, or one that the Memory tab was led to, must not
  // reach the person's private data through a request of this scheme.
  if (!comes_from_local_app(request, "memory")) return json_error_response(403, kGuardRefusal);
  const std::string path = raw_request_path(request.url);
  if (auto file = serve_file(request, path, plugins)) return std::move(*file);
  // Takes these paths for every method, so an unknown one below them is answered there and never
  // reaches the Memory window.
  if (is_local_api_path(path)) return serve_local_api(services, request);
  if (path == "/elvast/api/server" && request.method == "GET") return json_response(200, server_status(services));
  // Must stay ahead of the agents API, since activity paths lie under the agents prefix too.
  if (request.method == "GET" && is_activity_path(path)) return serve_agent_activity(services, path);
  if (auto answer = agents::route_agents_api(*services.agents, request)) return std::move(*answer);
  if (is_at_or_under(path, kChatPath)) return chat::serve_chat_api(*services.chat, request);
  if (is_at_or_under(path, kCorvanaPath)) {
    // Corvana may be absent, unlike Memory, agents and chat, which are dereferenced here without a
    // check.
    if (!services.corvana) return json_error_response(503, "Projects are not available in this window.");
    return corvana::serve_corvana_request(*services.corvana, request);
  }
  return memory::serve_memory_request(*services.memory, request);
}

}  // namespace elvast
