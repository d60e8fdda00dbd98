/*
 * Sends each request to the session, the sync routes or the Memory families by its path. An
 * ApiRoute gathers what the routes need, with the rest of the path split into segments that the
 * rows compare. The Memory families are asked in a fixed order and the first answer wins; when
 * none answers, the request ends as a 404. The JSON answers the families share are built here too.
 */
#include "memory/http/memory_api.h"

#include "core/change_look.h"
#include "core/http_headers.h"
#include "core/request_input.h"
#include "core/try.h"
#include "memory/http/api_route.h"
#include "memory/store/storage_summary.h"
#include "threads/change_wait.h"

namespace elvast::memory {
namespace {

constexpr std::string_view kSessionPath = "/elvast/api/session";
constexpr std::string_view kSyncPrefix = "/elvast/api/local/sync";
constexpr std::string_view kMemoryPrefix = "/elvast/api/memory";

// The non-empty pieces between the separators.
std::vector<std::string_view> split_segments_at(std::string_view rest, char separator) {
  // The pieces are views into `rest`, so the text behind it must outlive the result.
  std::vector<std::string_view> segments;
  while (!rest.empty()) {
    auto slash = rest.find(separator);
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) segments.push_back(piece);
    // Without this stop the last piece would loop forever: npos + 1 wraps to 0 and nothing would
    // be removed.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

RouteAnswer session(const ApiRoute& route) {
  // A copy, so the storage figures are added to this answer and not to the shared account.
  Json person = route.services.local_account;
  person["storage"] = TRY(storage_usage(route.store()));
  return json_response(200, person);
}

RouteAnswer sync_unavailable() {
  return std::unexpected(api_error(503, "Memory sync is not available on this computer yet."));
}

// The status as a look for changes: a tab that shows it holds one look and
// hears of a pass started, moving on or ended, and of a connect, disconnect
// or settled conflict, whichever tab made it.
RouteAnswer status_look(const ApiRoute& route, MemorySyncApi& sync) {
  std::string tag = TRY(sync.status_tag());
  // Reads the tag again until it differs from the one seen, the wait has passed or the program is
  // ending.
  const auto wait = [&](std::string_view seen, std::chrono::seconds longest) {
    return wait_for_change([&] { return sync.status_tag(); }, seen, longest, route.services.ending.get_token(),
                           *route.services.clock);
  };
  // The status is read in a callback, after the tag, so a change between the two leaves the older
  // tag on a newer status and the next look notices the move.
  return answer_change_look(route.request.headers, std::move(tag), wait, [&]() -> std::expected<HttpResponse, ApiError> {
    return ok_json(sync.status());
  });
}

RouteAnswer route_sync(const ApiRoute& route) {
  // May be null. The known routes then answer 503, while an unknown address still gets 404.
  MemorySyncApi* sync = route.services.sync.get();
  if (route.is("GET", {"status"})) return sync ? status_look(route, *sync) : sync_unavailable();
  if (route.is("GET", {"preview"})) return sync ? ok_json(sync->list_workspace_folders()) : sync_unavailable();
  if (route.is("POST", {"connect"})) {
    // Parsed before the service is tested, so broken JSON gets the same refusal with or without
    // sync.
    Json body = TRY(request_json_body(route.request.body));
    return sync ? ok_json(sync->connect(body)) : sync_unavailable();
  }
  if (route.is("POST", {"run"})) return sync ? ok_json(sync->start()) : sync_unavailable();
  if (route.is("POST", {"disconnect"})) return sync ? ok_json(sync->disconnect()) : sync_unavailable();
  if (route.is("POST", {"conflicts", "*", "resolve"})) {
    std::string id = percent_decode_text(route.segments[1]);
    Json body = TRY(request_json_body(route.request.body));
    return sync ? ok_json(sync->resolve_conflict(id, body)) : sync_unavailable();
  }
  return std::unexpected(api_error(404, kNotServed));
}

}  // namespace

// The counts must be equal, so "*" stands for exactly one segment and never for a longer rest.
// Segments are compared undecoded and by case.
bool ApiRoute::is(std::string_view verb, std::initializer_list<std::string_view> pattern) const {
  if (method != verb || segments.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view expected : pattern) {
    if (expected != "*" && segments[i] != expected) return false;
    ++i;
  }
  return true;
}

// Order and repeats are kept: "page,,note" gives "page" and "note".
std::vector<std::string> comma_separated(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::string_view piece : split_segments_at(text, ',')) pieces.emplace_back(piece);
  return pieces;
}

RouteAnswer ok_json(std::expected<Json, ApiError> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return json_response(200, *result);
}

RouteAnswer created_json(std::expected<Json, ApiError> result) {
  if (!result) return std::unexpected(std::move(result).error());
  return created_json_response(std::move(*result));
}

HttpResponse record_response(std::uint16_t status, const Json& record) {
  std::string revision;
  // A record without a text revision still gets an ETag, consisting of two quotes with nothing
  // between.
  if (auto found = record.find("revision"); record.is_object() && found != record.end() && found->is_string()) {
    revision = found->get<std::string>();
  }
  HttpResponse response = json_response(status, record);
  response.headers.emplace_back("ETag", "\"" + revision + "\"");
  return response;
}

RouteAnswer route_memory_api(const MemoryServices& services, std::string_view method, const Url& url,
                             std::string_view path, const shell::SchemeRequest& request) {
  // The route borrows the arguments by reference and lives only for this call. The segments stay
  // empty until a prefix below is recognised.
  ApiRoute route{services, method, url, {}, if_match_revision(request.headers), request, Actor{}};
  // Compared whole, so a trailing slash here ends in 404, although empty pieces are dropped in the
  // other families.
  if (path == kSessionPath && method == "GET") return session(route);
  if (path.starts_with(kSyncPrefix)) {
    route.segments = split_segments_at(path.substr(kSyncPrefix.size()), '/');
    // Everything below this prefix ends in route_sync, which answers its own 404.
    return route_sync(route);
  }
  // A plain text prefix: "/elvast/api/memoryrecords" leaves "records" and is served like
  // "/elvast/api/memory/records".
  if (path.starts_with(kMemoryPrefix)) {
    route.segments = split_segments_at(path.substr(kMemoryPrefix.size()), '/');
    if (auto answer = route_records(route)) return std::move(*answer);
    if (auto answer = route_memory_collections(route)) return std::move(*answer);
    if (auto answer = route_project_notes(route)) return std::move(*answer);
  }
  return std::unexpected(api_error(404, kNotServed));
}

}  // namespace elvast::memory
