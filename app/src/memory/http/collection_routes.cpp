// The Memory routes beside the records: links, file upload, saved views and
// the chosen view, property schemas, search, traversal, graph, trash, usage,
// and the refusal of live rooms.
#include <algorithm>

#include "core/http_headers.h"
#include "core/form_urlencoded.h"
#include "core/request_input.h"
#include "core/try.h"
#include "memory/http/api_route.h"
#include "memory/links/link_graph.h"
#include "memory/links/manual_links.h"
#include "memory/links/traversal.h"
#include "memory/records/record_trash.h"
#include "memory/search/record_search.h"
#include "memory/store/storage_summary.h"
#include "memory/store/uploaded_file.h"
#include "memory/views/property_schema.h"
#include "memory/views/saved_views.h"

namespace elvast::memory {
namespace {

// These routes hand the texts to optional_query_integer as the refusal for a bad number. They
// check no upper bound themselves, and the parsed numbers go on to the operations.
constexpr std::string_view kSearchLimits = "Search with up to 200 characters for 1 to 50 results.";
constexpr std::string_view kTraverseLimits = "Traverse 1 to 4 steps and up to 300 records.";
constexpr std::string_view kGraphLimits = "Show up to 300 records.";

// Stores the raw request body as a file described by the query. Any parameter besides name and
// type is refused before the body is used, and a missing name or type is passed on as empty text.
RouteAnswer upload(const ApiRoute& route) {
  for (const auto& [name, value] : parse_form_urlencoded(route.url.query.value_or(""))) {
    if (name != "name" && name != "type") {
      return std::unexpected(api_error(400, "Describe the file with a name and a type."));
    }
  }
  // Stays none when no usable header was sent, so the store operation can tell "no digest" from a
  // wrong one.
  std::optional<std::string> digest;
  if (auto sent = find_visible_header(route.request.headers, "X-Content-SHA256")) digest = std::string(*sent);
  std::string name = first_query_value(route.url, "name").value_or("");
  std::string type = first_query_value(route.url, "type").value_or("");
  return created_json(store_uploaded_file(route.store(), route.request.body, name, type, digest));
}

// Saves the body as the view named in the path. An id inside the body is overwritten, so a request
// cannot address one view and change another.
RouteAnswer save_view_under_id(const ApiRoute& route) {
  Json body = TRY(request_json_body(route.request.body));
  // A body of null counts as an empty view; without this step the object test below would refuse
  // it.
  if (body.is_null()) body = Json::object();
  if (!body.is_object()) return std::unexpected(api_error(400, "Send the view as a JSON object."));
  // The object test has to come first, since setting a member by name on a JSON array or text
  // throws.
  body["id"] = percent_decode_text(route.segments[1]);
  return ok_json(save_view(route.store(), body, route.sent_revision));
}

// Without a viewId the operation gets none, which clears the choice for the scope. A member that
// is null counts as missing, so a null scope still means "home".
RouteAnswer choose(const ApiRoute& route) {
  Json body = TRY(request_json_body(route.request.body));
  const ApiError refusal = api_error(400, "Choose a view for a scope.");
  std::string scope = "home";
  std::optional<std::string> view_id;
  if (!body.is_object()) return std::unexpected(refusal);
  for (const auto& [key, value] : body.items()) {
    // A member of the wrong type would quietly choose for home or clear the choice.
    if ((key != "viewId" && key != "scope") || (!value.is_string() && !value.is_null())) {
      return std::unexpected(refusal);
    }
  }
  if (auto found = body.find("scope"); found != body.end() && found->is_string()) scope = found->get<std::string>();
  if (auto found = body.find("viewId"); found != body.end() && found->is_string()) view_id = found->get<std::string>();
  return ok_json(choose_view(route.store(), scope, view_id));
}

// TRY returns the first failure, so with several bad parameters the answer names the one read
// first.
RouteAnswer search(const ApiRoute& route) {
  std::string q = TRY(single_query_param(route.url, "q")).value_or("");
  std::string type = TRY(single_query_param(route.url, "type")).value_or("");
  std::string tag = TRY(single_query_param(route.url, "tag")).value_or("");
  // The inner TRY refuses a repeated limit, the outer one a limit that is not a number. Without a
  // limit, 20 is used.
  std::int64_t limit = TRY(optional_query_integer(TRY(single_query_param(route.url, "limit")), 20, kSearchLimits));
  return ok_json(search_records(route.store(), q, type, tag, limit));
}

RouteAnswer traverse(const ApiRoute& route) {
  auto via = comma_separated(TRY(single_query_param(route.url, "types")).value_or(""));
  std::string from = TRY(single_query_param(route.url, "from")).value_or("");
  std::int64_t depth = TRY(optional_query_integer(TRY(single_query_param(route.url, "depth")), 2, kTraverseLimits));
  std::string direction = TRY(single_query_param(route.url, "direction")).value_or("both");
  std::int64_t limit = TRY(optional_query_integer(TRY(single_query_param(route.url, "limit")), 100, kTraverseLimits));
  // Only the exact text "false" turns the hierarchy off. A missing parameter is an empty optional,
  // which differs from "false", so it stays on.
  bool hierarchy = TRY(single_query_param(route.url, "hierarchy")) != std::optional<std::string>("false");
  return ok_json(traverse_records(route.store(), from, depth, direction, via, limit, hierarchy));
}

RouteAnswer graph(const ApiRoute& route) {
  std::string root = TRY(single_query_param(route.url, "root")).value_or("");
  std::int64_t depth = TRY(optional_query_integer(TRY(single_query_param(route.url, "depth")), 2, kGraphLimits));
  std::int64_t limit = TRY(optional_query_integer(TRY(single_query_param(route.url, "limit")), 300, kGraphLimits));
  std::optional<std::string> start;
  // An empty root is treated like a missing one: the graph then has no starting record.
  if (!root.empty()) start = root;
  // Low numbers are raised to 1 instead of refused, so "depth=0&limit=-5" asks for depth 1 and one
  // record.
  return ok_json(record_graph(route.store(), start, std::max<std::int64_t>(depth, 1), std::max<std::int64_t>(limit, 1)));
}

// Reads or saves the schema of one scope. The scope is read before the body, so a repeated scope
// is reported even when the JSON is broken too, and reading never parses a body.
RouteAnswer scope_schema(const ApiRoute& route, bool save) {
  std::string scope = TRY(single_query_param(route.url, "scope")).value_or("home");
  if (!save) return ok_json(get_property_schema(route.store(), scope));
  Json body = TRY(request_json_body(route.request.body));
  return ok_json(save_property_schema(route.store(), scope, body, route.sent_revision, route.actor));
}

}  // namespace

// Tries the rows in turn. None means that no row matched and lets the caller ask the next family,
// so a failure within a matched row must come back as an error inside the optional, never as none.
std::optional<RouteAnswer> route_memory_collections(const ApiRoute& route) {
  // Looks at the first segment only, so any depth below "live" gets this answer. Other methods
  // match no row here.
  if (route.method == "POST" && !route.segments.empty() && route.segments[0] == "live") {
    return std::unexpected(api_error(404, "Memory on this computer has no live rooms; edits save directly."));
  }
  // Parsed only by the rows that call it, so broken JSON cannot fail a route that takes no body.
  const auto body = [&] { return request_json_body(route.request.body); };
  if (route.is("POST", {"edges"})) {
    auto request = body();
    if (!request) return std::unexpected(request.error());
    return created_json(create_link(route.store(), *request, route.actor));
  }
  if (route.is("DELETE", {"edges", "*"})) {
    // The id is decoded only after the path was split, so an escaped slash stays part of the id.
    // Matching two segments guarantees that segments[1] exists.
    return ok_json(delete_link(route.store(), percent_decode_text(route.segments[1]), route.actor));
  }
  if (route.is("POST", {"blobs"})) return upload(route);
  if (route.is("GET", {"views"})) {
    auto scope = single_query_param(route.url, "scope");
    if (!scope) return std::unexpected(scope.error());
    return ok_json(list_views(route.store(), scope->value_or("home")));
  }
  // The id, if any, comes from the body here, whereas PUT takes it from the path. Both rows end in
  // save_view.
  if (route.is("POST", {"views"})) {
    auto view = body();
    if (!view) return std::unexpected(view.error());
    return created_json(save_view(route.store(), *view, route.sent_revision));
  }
  if (route.is("PUT", {"views", "*"})) return save_view_under_id(route);
  if (route.is("DELETE", {"views", "*"})) {
    // The revision is handed on even when none was sent, which leaves the refusal to delete_view.
    auto deleted = delete_view(route.store(), percent_decode_text(route.segments[1]), route.sent_revision);
    if (!deleted) return std::unexpected(deleted.error());
    return no_store_response(204, "application/json", "");
  }
  if (route.is("PUT", {"choice"})) return choose(route);
  if (route.is("GET", {"schema"})) return scope_schema(route, false);
  if (route.is("PUT", {"schema"})) return scope_schema(route, true);
  if (route.is("GET", {"search"})) return search(route);
  if (route.is("GET", {"traverse"})) return traverse(route);
  if (route.is("GET", {"graph"})) return graph(route);
  if (route.is("GET", {"trash"})) return ok_json(list_trash(route.store()));
  if (route.is("GET", {"usage"})) return ok_json(storage_usage(route.store()));
  return std::nullopt;
}

}  // namespace elvast::memory
