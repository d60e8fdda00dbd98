#pragma once
// What every Memory API route sees of its request, and the answers they share.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_error.h"
#include "core/json.h"
#include "core/result.h"
#include "core/url.h"
#include "memory/store/actor.h"
#include "memory/store/memory_services.h"
#include "shell/window_shell.h"

namespace elvast::memory {

inline constexpr std::string_view kNotServed = "Memory on this computer does not serve that address.";

struct ApiRoute {
  const MemoryServices& services;
  std::string_view method;
  const Url& url;
  std::vector<std::string_view> segments;  // after the family's prefix, empty pieces dropped
  std::optional<std::string> sent_revision;  // from If-Match, quotes stripped
  const shell::SchemeRequest& request;
  Actor actor;  // the person: no kind, role or id

  MemoryStore& store() const { return *services.store; }
  // The method and the segments, with "*" in `pattern` standing for any one segment.
  bool is(std::string_view verb, std::initializer_list<std::string_view> pattern) const;
};

using RouteAnswer = Result<HttpResponse, ApiError>;

// The non-empty pieces of a comma-separated list, not trimmed.
std::vector<std::string> comma_separated(std::string_view text);

// The JSON answers of the routes; a failed operation is answered as its error.
RouteAnswer ok_json(std::expected<Json, ApiError> result);
RouteAnswer created_json(std::expected<Json, ApiError> result);
// A record with its revision as ETag, without nosniff.
HttpResponse record_response(std::uint16_t status, const Json& record);

// The families under /elvast/api/memory: none when no row matches.
std::optional<RouteAnswer> route_records(const ApiRoute& route);
std::optional<RouteAnswer> route_memory_collections(const ApiRoute& route);
std::optional<RouteAnswer> route_project_notes(const ApiRoute& route);

}  // namespace elvast::memory
