#include "local_apps/local_app_router.h"

#include <strings.h>

#include "agents/http/agents_api.h"
#include "agents/documents/builtin_agents.h"
#include "capabilities/capability_table.h"
#include "chat/http/chat_router.h"
#include "memory/http/memory_window.h"
#include "memory/store/memory_services.h"

namespace elvast {
namespace {

constexpr std::string_view kGuardRefusal = "Only this computer's private applications may ask this.";

// The first value of a header, or none when the request has none.
std::optional<std::string_view> first_header(const shell::SchemeRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

bool names_memory_app(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 || c > 0x7e) && c != '\t') return false;
  }
  auto url = parse_url(text);
  return url && is_memory_app_url(*url);
}

// A page of another site, or one that the Memory tab was led to, must not
// reach the person's private data through a request of this scheme.
bool passes_guard(const shell::SchemeRequest& request) {
  auto own = parse_url(request.url);
  if (!own || !is_memory_app_url(*own)) return false;
  for (std::string_view header : {"Origin", "Referer"}) {
    auto value = first_header(request, header);
    if (value && !names_memory_app(*value)) return false;
  }
  return first_header(request, "Sec-Fetch-Site") != std::optional<std::string_view>("cross-site");
}

bool is_tools_listing(const shell::SchemeRequest& request) {
  if (request.method != "GET") return false;
  auto url = parse_url(request.url);
  return url && url->pathname() == "/elvast/api/tools";
}

// The capability table with the tools each agent that is not archived is offered.
HttpResponse tools_listing_response(const AgentsStore& agents) {
  auto listed = agents::list_agents(agents);
  if (!listed) return error_response(listed.error());
  // A main agent that cannot be read leaves every agent without the curator's tools.
  auto main_agent = agents::main_agent_id(agents);
  const Json& views = (*listed)["agents"];
  return json_response(200, capabilities::tools_listing({views.begin(), views.end()},
                                                        main_agent ? *main_agent : std::nullopt));
}

}  // namespace

bool is_memory_app_url(const Url& url) {
  if (url.has_credentials() || url.port || !url.host) return false;
  return (url.scheme == "http" && *url.host == "memory.localhost") || (url.scheme == "memory" && *url.host == "localhost");
}

HttpResponse serve_local_app_request(const LocalServices& services, const shell::SchemeRequest& request) {
  if (!passes_guard(request)) return json_error_response(403, kGuardRefusal);
  if (auto url = parse_url(request.url); url && chat::is_chat_api_path(url->pathname())) {
    if (!services.chat) return json_error_response(503, "Chat is not open in this process.");
    return chat::serve_chat_api(*services.chat, request);
  }
  if (services.agents) {
    if (is_tools_listing(request)) return tools_listing_response(*services.agents);
    if (auto answer = agents::route_agents_api(*services.agents, request)) return std::move(*answer);
  }
  return memory::serve_memory_request(*services.memory, request);
}

}  // namespace elvast
