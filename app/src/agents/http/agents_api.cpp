/*
 * Turns requests under the agents and canvas prefixes into calls on the store and their results
 * into JSON responses. route_agents_api has parse_route split the URL into a family and path
 * pieces, and then agents_route or canvas_route compares method and pieces with one known shape
 * after another. The revision from the request headers is handed to most changes, and a response
 * whose JSON has a revision returns it as an ETag, so a page can send it back with its next
 * change. An empty optional means "no match" at both levels: from parse_route the request belongs
 * elsewhere, from a family's function it becomes a 404.
 */
#include "agents/http/agents_api.h"


#include <charconv>

#include <vector>

#include "agents/canvas/canvas_store.h"
#include "agents/canvas_edits/canvas_edits.h"
#include "agents/canvas_edits/canvas_listing.h"
#include "agents/canvas_edits/canvas_records.h"
#include "agents/context/context_preparation.h"
#include "agents/documents/agent_edits.h"
#include "agents/documents/manager_agents.h"
#include "agents/store/agent_activity.h"
#include "agents/documents/builtin_agents.h"
#include "core/http_headers.h"
#include "core/json_reader.h"
#include "core/percent_encoding.h"
#include "core/result.h"
#include "core/text.h"

namespace elvast::agents {

namespace {

constexpr std::string_view kAgentsPrefix = "/elvast/api/agents";
constexpr std::string_view kCanvasPrefix = "/elvast/api/canvas";

using Answer = Result<Json, ApiError>;

// One parsed request. The views and the pointer refer to the request itself, so a Route must not
// outlive it. GET /elvast/api/agents/a1/activity gives the family "agents" and the pieces "a1" and
// "activity".
struct Route {
  std::string_view family;  // "agents" or "canvas"
  std::vector<std::string_view> pieces;
  std::string_view method;
  std::optional<std::string> revision;
  const shell::SchemeRequest* request = nullptr;

  // The number of pieces must match exactly, so a longer path does not match a shorter pattern.
  // This also makes it valid for a caller to index the pieces after a match.
  bool is(std::string_view verb, std::initializer_list<std::string_view> words) const {
    if (method != verb || pieces.size() != words.size()) return false;
    std::size_t i = 0;
    for (std::string_view word : words) {
      // An empty word stands for a piece taken as it is (an id).
      if (!word.empty() && pieces[i] != word) return false;
      ++i;
    }
    return true;
  }
};

HttpResponse error_answer(const ApiError& error) { return agents_json_response(error.status, Json{{"error", error.message}}); }

// The given status is for success only; a failure brings its own status in the ApiError.
HttpResponse answer(std::uint16_t status, const Answer& result) {
  return result ? agents_json_response(status, *result) : error_answer(result.error());
}

HttpResponse no_content(const std::expected<void, ApiError>& result) {
  return result ? agents_json_response(204, nullptr) : error_answer(result.error());
}

// The revision the page sends back; an empty one counts as none.
std::optional<std::string> sent_revision(const shell::SchemeRequest& request) {
  auto revision = if_match_revision(request.headers);
  if (revision && revision->empty()) return std::nullopt;
  return revision;
}

// A missing body reads as an empty object, so actions without fields can be sent without one. The
// size is tested before parsing, to spare the work on an oversized body. Whether the parsed value
// is an object is not tested here; expect_no_fields and update_agent do that themselves.
Answer request_body(const shell::SchemeRequest& request) {
  if (request.body.size() > kMaxAgentsBody) return std::unexpected(api_error(413, "The request exceeds 2 MiB."));
  if (request.body.empty()) return Json::object();
  auto parsed = read_json(request.body);
  if (!parsed) return std::unexpected(api_error(400, "Send a JSON object."));
  return std::move(*parsed);
}

std::expected<void, ApiError> expect_no_fields(const shell::SchemeRequest& request) {
  auto body = request_body(request);
  if (!body) return std::unexpected(body.error());
  if (!body->is_object() || !body->empty()) return std::unexpected(api_error(400, "This action takes no fields."));
  return {};
}

// One query field of `canvas/memory`: "" when absent, its value with "+"
// read as a space and then percent-decoded, 400 when it is given twice.
std::expected<std::string, ApiError> query_param(const shell::SchemeRequest& request, std::string_view name) {
  std::string_view query = request.url;
  const auto mark = query.find('?');
  query = mark == std::string_view::npos ? std::string_view() : query.substr(mark + 1);
  // Cuts off a fragment, which would otherwise become part of the last value.
  query = query.substr(0, query.find('#'));
  std::optional<std::string_view> value;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto equals = piece.find('=');
    // A piece without "=" is skipped as if absent. Names are compared as sent, before any
    // decoding.
    if (equals == std::string_view::npos || piece.substr(0, equals) != name) continue;
    // The loop runs on after the first hit so that a repeated field is noticed, instead of one of
    // its values winning silently.
    if (value) return std::unexpected(api_error(400, "Use each query field once."));
    value = piece.substr(equals + 1);
  }
  if (!value) return std::string();
  std::string plus_as_space(*value);
  // This must precede the percent-decoding, so that an encoded plus stays a plus: "a+b%2Bc"
  // becomes "a b%2Bc" and then "a b+c".
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return to_valid_utf8(percent_decode(plus_as_space));
}

// An optionally signed decimal; anything else reads as 0.
std::int64_t offset_of(std::string_view text) {
  std::int64_t value = 0;
  // from_chars accepts a minus but no plus, so a leading plus is stepped over. "+-5" would then
  // read as -5 and is refused on the next line.
  const char* begin = text.data() + (text.starts_with('+') ? 1 : 0);
  if (text.starts_with("+-")) return 0;
  auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
  // The whole text must be used up: "20" and "+20" give 20, "20x" gives 0, and so does a number
  // too large for 64 bits. A negative number passes through as it is.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

// Reduces the URL to its path by dropping scheme and host, then query and fragment, then trailing
// slashes, so "/elvast/api/agents/a1/?x=1" yields the single piece "a1". The pieces are not
// percent-decoded.
std::optional<Route> parse_route(const shell::SchemeRequest& request) {
  std::string_view path = request.url;
  if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
    path.remove_prefix(scheme_end + 3);
    const auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  path = path.substr(0, path.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  Route route;
  for (auto [prefix, family] : {std::pair{kAgentsPrefix, "agents"}, std::pair{kCanvasPrefix, "canvas"}}) {
    if (path == prefix) {
      route.family = family;
      break;
    }
    // The slash after the prefix is required, so a path such as "/elvast/api/agentsx" does not
    // fall into this family.
    if (path.size() > prefix.size() && path.starts_with(prefix) && path[prefix.size()] == '/') {
      route.family = family;
      std::string_view rest = path.substr(prefix.size() + 1);
      // Adjacent slashes give an empty piece: "a1//page" splits into "a1", "" and "page", which
      // has three pieces and so does not match the two-piece page route.
      while (true) {
        const auto slash = rest.find('/');
        route.pieces.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
      }
      break;
    }
  }
  if (route.family.empty()) return std::nullopt;
  route.method = request.method;
  route.revision = sent_revision(request);
  route.request = &request;
  return route;
}

// An empty optional means that no pattern matched. Two of the GET routes can write: the list
// creates the built-in agents in an empty profile, and "page" creates a missing profile page.
std::optional<HttpResponse> agents_route(const AgentsStore& store, const Route& r) {
  const auto id = [&] { return r.pieces.empty() ? std::string_view() : r.pieces[0]; };
  if (r.is("GET", {})) return answer(200, list_agents(store));
  if (r.is("GET", {""})) return answer(200, read_agent(store, id()));
  if (r.is("GET", {"", "preparation"})) return answer(200, agent_preparation(store, id()));
  if (r.is("GET", {"", "activity"})) return answer(200, agent_activity(store, id()));
  if (r.is("GET", {"", "page"})) return answer(200, ensure_agent_page_locked(store, id()));
  if (r.is("GET", {"", "runs"})) {
    // The agent is read only to give an unknown id its error; the answer is otherwise fixed, with
    // an empty list of runs.
    auto agent = read_agent(store, id());
    if (!agent) return error_answer(agent.error());
    return agents_json_response(200, Json{{"executionAvailable", false},
                                          {"note", "Work is explicitly started and followed in a conversation."},
                                          {"runs", Json::array()}});
  }
  if (r.is("POST", {})) {
    auto body = request_body(*r.request);
    if (!body) return error_answer(body.error());
    return answer(201, create_agent_from_body(store, *body));
  }
  if (r.is("POST", {"managers"})) {
    if (auto empty = expect_no_fields(*r.request); !empty) return error_answer(empty.error());
    return answer(201, ensure_manager_agents(store));
  }
  if (r.is("PUT", {""})) {
    auto body = request_body(*r.request);
    if (!body) return error_answer(body.error());
    return answer(200, update_agent(store, id(), *body, r.revision));
  }
  if (r.is("POST", {"", "main"})) {
    if (auto empty = expect_no_fields(*r.request); !empty) return error_answer(empty.error());
    return answer(200, make_main_agent(store, id(), r.revision));
  }
  // Answers before any store access, so the id is not looked up.
  if (r.is("POST", {"", "detach"})) return error_answer(api_error(409, "Local agents are independent identities."));
  if (r.is("POST", {"", "memory-write"})) return answer(200, allow_agent_memory_writes(store, id()));
  if (r.is("DELETE", {""})) return no_content(archive_agent(store, id(), r.revision));
  return std::nullopt;
}

std::optional<HttpResponse> canvas_route(const AgentsStore& store, const Route& r) {
  // Does not check the index, so use it only after `is` has confirmed the number of pieces.
  const auto piece = [&](std::size_t i) { return r.pieces[i]; };
  if (r.is("GET", {"canvases"})) return answer(200, list_canvases(store));
  if (r.is("GET", {"canvases", ""})) return answer(200, read_canvas(store, piece(1)));
  if (r.is("GET", {"memory"})) {
    auto q = query_param(*r.request, "q");
    if (!q) return error_answer(q.error());
    auto after = query_param(*r.request, "after");
    if (!after) return error_answer(after.error());
    return answer(200, search_canvas_records(store, *q, offset_of(*after)));
  }
  if (r.is("GET", {"memory", ""})) return answer(200, read_canvas_record(store, piece(1)));
  if (r.is("GET", {"anchors", "", ""})) return answer(200, open_anchor_canvas(store, piece(1), piece(2)));
  if (r.is("DELETE", {"canvases", ""})) return no_content(delete_canvas(store, piece(1), r.revision));
  if (r.is("DELETE", {"canvases", "", "cards", ""})) {
    // The missing body is what tells change_canvas_card to remove the card; the PUT route below
    // calls the same function with one.
    return answer(200, change_canvas_card(store, piece(1), piece(3), std::nullopt, r.revision));
  }
  auto body = request_body(*r.request);
  // Lists the routes that take a body. A body error is held back until this test has passed, so an
  // unknown route answers 404 even when its body is malformed or too large.
  const bool writes = r.is("PUT", {"canvases", ""}) || r.is("PUT", {"canvases", "", "cards", ""}) ||
                      r.is("POST", {"canvases", "", "cards"}) || r.is("POST", {"canvases", "", "notes"}) ||
                      r.is("PUT", {"memory", ""});
  if (!writes) return std::nullopt;
  if (!body) return error_answer(body.error());
  if (r.is("POST", {"canvases", "", "notes"})) return answer(201, add_canvas_note(store, piece(1), *body, r.revision));
  if (r.is("PUT", {"memory", ""})) return answer(200, edit_canvas_record(store, piece(1), *body, r.revision));
  if (r.is("PUT", {"canvases", ""})) return answer(200, replace_canvas_cards(store, piece(1), *body, r.revision));
  if (r.is("PUT", {"canvases", "", "cards", ""})) {
    return answer(200, change_canvas_card(store, piece(1), piece(3), *body, r.revision));
  }
  // Only POST of a card is left at this point. A route added to `writes` needs its own branch
  // above, or it would end up here as a new card.
  return answer(201, add_canvas_card(store, piece(1), *body, r.revision));
}

}  // namespace

// A 204 carries no body, so the value is ignored. Otherwise a string member "revision" at the top
// level is repeated as a quoted ETag: the revision r7 is sent as "r7" with its quotes. Lists and
// errors without that member get no ETag.
HttpResponse agents_json_response(std::uint16_t status, const Json& value) {
  if (status == 204) return no_store_response(204, kJsonContentType, "");
  HttpResponse response = json_response(status, value);
  if (value.is_object()) {
    if (auto revision = value.find("revision"); revision != value.end() && revision->is_string()) {
      response.headers.emplace_back("ETag", "\"" + revision->get<std::string>() + "\"");
    }
  }
  return response;
}

// An empty result leaves the request to other handlers. Once the prefix has matched, the request
// is always answered here, with a 404 when no route fits.
std::optional<HttpResponse> route_agents_api(const AgentsStore& store, const shell::SchemeRequest& request) {
  const auto route = parse_route(request);
  if (!route) return std::nullopt;
  auto answered = route->family == "agents" ? agents_route(store, *route) : canvas_route(store, *route);
  if (answered) return answered;
  return error_answer(api_error(404, "This local agent or Canvas route is not available."));
}

}  // namespace elvast::agents
