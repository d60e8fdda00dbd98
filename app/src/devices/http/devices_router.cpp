/*
 * Turns a request for the Devices pages into a call on the devices or run store and the result
 * into a JSON response. route_devices_api picks an area by path prefix, cuts the remainder into
 * segments and hands them over in an Area; the area's handler matches the segments by shape and
 * method. A value that holds an error travels back unchanged as the answer, mostly through TRY or
 * devices_json_answer. Nothing is kept here between requests: state lives in the stores the
 * context points to.
 */
#include "devices/http/devices_router.h"

#include <charconv>
#include <limits>
#include <string>
#include <vector>

#include "core/change_look.h"
#include "core/request_input.h"
#include "core/result.h"
#include "core/try.h"
#include "devices/runs/run_ending.h"
#include "devices/runs/run_records.h"
#include "devices/runs/run_start.h"
#include "devices/runs/run_targets.h"
#include "devices/http/sandbox_session_api.h"
#include "devices/store/computers.h"
#include "devices/store/devices_overview.h"
#include "devices/store/execution_targets.h"
#include "devices/store/host_grants.h"
#include "devices/store/host_overview.h"
#include "devices/store/remote_connections.h"
#include "devices/store/sandbox_diagnostics.h"
#include "devices/store/sandbox_lifecycle.h"
#include "devices/store/sandbox_view.h"

namespace elvast::devices {
namespace {

using Answer = Result<HttpResponse, ApiError>;
using Segments = std::vector<std::string>;

// The body of the 404 given when neither shape nor method fits. The two texts below it answer
// addresses that get a more specific reason instead.
constexpr std::string_view kNotServed = "Devices on this computer does not serve that address.";
constexpr std::string_view kFixedCheck =
    "The fixed environment check runs on the workspace computer, not on this computer.";
constexpr std::string_view kNoPairing =
    "Nearby discovery is not available on this computer yet. Keeping or connecting a computer never permits it to run "
    "anything.";

// Cuts at slashes first and decodes each piece afterwards, so an encoded slash stays inside its
// segment and can't change the shape of the address. Empty pieces are dropped: "/computers//abc/"
// gives {"computers", "abc"}, and an empty remainder gives no segments, which the handlers treat
// as the area's root.
Segments split_segments(std::string_view rest) {
  Segments segments;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (!piece.empty()) segments.push_back(percent_decode_text(piece));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

// The segments against a pattern: "*" takes any text, every other word must
// be equal.
bool shape(const Segments& segments, std::initializer_list<std::string_view> pattern) {
  // Besides deciding the match, the equal size is what lets callers index s[0] or s[1] right after
  // a successful shape, and keeps segments[i] in range below.
  if (segments.size() != pattern.size()) return false;
  std::size_t i = 0;
  for (std::string_view word : pattern) {
    if (word != "*" && segments[i] != word) return false;
    ++i;
  }
  return true;
}

// The counterpart of devices_json_answer for routes that add something; an error passes through
// with its own status.
Answer created(std::expected<Json, ApiError> value) {
  if (!value) return std::unexpected(value.error());
  return created_json_response(std::move(*value));
}

// What a handler needs for one request, all of it borrowed. The segments belong to the stack of
// route_devices_api, so an Area must not be kept beyond the handler's call.
struct Area {
  const DevicesContext& context;
  const DevicesRequest& request;
  const Segments& segments;

  bool get() const { return request.method == "GET"; }
  bool post() const { return request.method == "POST"; }
  DevicesStore& devices() const { return *context.devices; }
  // Parsed only when a route asks for it, so a request that matches no route is refused without
  // its body being read.
  std::expected<Json, ApiError> body() const { return request_json_body(request.body); }
  // For actions that take no input: called before the action, so a request with unexpected fields
  // is refused before anything changes.
  std::expected<void, ApiError> no_fields() const { return expect_empty_body(request.body); }
};

// The overview tagged with the state it was read from: a Devices window
// holds a look for changes with that tag, and follows what another window,
// or a run, changed as soon as the look is answered.
Answer overview_answer(const Area& area) {
  // Read before the overview is built. A change that lands between the two leaves the page with an
  // older tag than its content, so its next look is answered at once; the other order could hide
  // that change until a later one.
  auto tag = devices_change_tag(area.devices());
  if (!tag) return std::unexpected(tag.error());
  const auto wait = [&](std::string_view seen, std::chrono::seconds longest) {
    return wait_for_devices_change(area.devices(), seen, longest, area.context.ending.get_token());
  };
  return answer_change_look(area.request.headers, std::move(*tag), wait, [&]() -> std::expected<HttpResponse, ApiError> {
    return devices_json_answer(devices_overview(area.devices(), devices_services(area.context.workspace_status)));
  });
}

Answer devices_area(const Area& area) {
  const Segments& s = area.segments;
  // Pairing and linking addresses are known but unavailable, so they get 503 with the reason. This
  // has to come before the general matching, which would end in a plain 404.
  if (area.post() && (shape(s, {"find"}) || shape(s, {"pair"}) || shape(s, {"unpair"}) || shape(s, {"pairing", "*"}) ||
                      shape(s, {"computers", "*", "link"}))) {
    return std::unexpected(api_error(503, kNoPairing));
  }
  // Each path through this block returns, so what follows deals with other methods only, and line
  // by line with POST alone once the next check has passed.
  if (area.get()) {
    if (s.empty()) return overview_answer(area);
    if (shape(s, {"targets", "*"})) return devices_json_answer(computer_targets(area.devices(), s[1]));
    if (shape(s, {"computers", "*", "connection"})) return devices_json_answer(remote_connection_status(area.devices(), s[1]));
    return std::unexpected(devices_not_served());
  }
  if (!area.post()) return std::unexpected(devices_not_served());
  if (shape(s, {"computers"})) return created(add_computer(area.devices(), TRY(area.body())));
  if (shape(s, {"computers", "*", "remove"})) return devices_json_answer(remove_computer(area.devices(), s[1], TRY(area.body())));
  // From here on there are exactly four segments, which makes s[1] and s[3] valid:
  // computers/abc/connection/scan gives the id "abc" and the action "scan".
  if (s.size() != 4 || s[0] != "computers" || s[2] != "connection") return std::unexpected(devices_not_served());
  const std::string& id = s[1];
  const std::string& action = s[3];
  if (action == "prepare") return devices_json_answer(prepare_connection(area.devices(), id, TRY(area.body())));
  if (action == "confirm") return devices_json_answer(confirm_host_key(area.devices(), id, TRY(area.body())));
  using Step = std::expected<Json, ApiError> (*)(DevicesStore&, std::string_view);
  // These four steps share one signature and take no fields, unlike prepare and confirm, which
  // read a body. A new step without input needs only a row here.
  constexpr std::pair<std::string_view, Step> kSteps[] = {{"scan", scan_connection},
                                                          {"connect", connect_remote},
                                                          {"disconnect", disconnect_remote},
                                                          {"revoke", revoke_connection}};
  for (const auto& [word, step] : kSteps) {
    if (action != word) continue;
    TRY(area.no_fields());
    return devices_json_answer(step(area.devices(), id));
  }
  return std::unexpected(devices_not_served());
}

Answer host_area(const Area& area) {
  const Segments& s = area.segments;
  if (area.get() && s.empty()) {
    // The store knows nothing of the project folders; they come from the context and are added to
    // its overview here.
    Json overview = host_overview(area.devices());
    Json folders = Json::array();
    for (const auto& folder : area.context.project_folders) folders.push_back(folder.string());
    overview["projectFolders"] = std::move(folders);
    return json_response(200, overview);
  }
  if (!area.post()) return std::unexpected(devices_not_served());
  if (shape(s, {"open"})) return devices_json_answer(open_granted_folder(area.devices(), TRY(area.body())));
  if (shape(s, {"grants"})) return created(add_host_grant(area.devices(), TRY(area.body())));
  if (shape(s, {"grants", "*", "remove"})) {
    TRY(area.no_fields());
    return devices_json_answer(remove_host_grant(area.devices(), s[1]));
  }
  return std::unexpected(devices_not_served());
}

Answer runs_area(const Area& area) {
  const Segments& s = area.segments;
  auto& runs = *area.context.runs;
  if (area.get()) {
    if (s.empty()) return devices_json_answer(list_runs(runs));
    // Must stand before the "*" pattern, which would otherwise take "targets" for a run's id.
    if (shape(s, {"targets"})) return devices_json_answer(list_run_targets(runs));
    if (shape(s, {"*"})) return devices_json_answer(get_run(runs, s[0]));
    if (shape(s, {"*", "output"})) {
      const auto after = TRY(read_query_number(area.request.url, "after", 0, std::numeric_limits<std::uint64_t>::max()));
      // In milliseconds and capped, so one request can ask to wait at most 20 seconds: 60000
      // becomes 20000, and no value means no waiting.
      const auto wait = TRY(read_query_number(area.request.url, "wait", 0, 20'000));
      return devices_json_answer(wait_run_output(runs, s[0], after, std::chrono::milliseconds(wait)));
    }
    return std::unexpected(devices_not_served());
  }
  if (!area.post()) return std::unexpected(devices_not_served());
  if (s.empty()) {
    // Takes the shared pointer itself, while the other calls in this handler borrow the store by
    // reference.
    auto started = start_run(area.context.runs, TRY(area.body()));
    if (!started) return std::unexpected(started.error());
    return json_response(201, *started);
  }
  if (shape(s, {"*", "cancel"})) {
    TRY(area.no_fields());
    return devices_json_answer(cancel_run(runs, s[0]));
  }
  return std::unexpected(devices_not_served());
}

// Looks only at the second segment, so deeper addresses such as abc/files/x belong to the session
// routes too.
bool is_session_route(const Segments& s) {
  if (s.size() < 2) return false;
  const std::string& second = s[1];
  return second == "file" || second == "files" || second == "folder" || second == "sessions";
}

Answer environments_area(const Area& area) {
  const Segments& s = area.segments;
  // Unlike the other handlers, neither this block nor the POST one ends in a refusal: what they
  // don't match must fall through to the session routes, which accept further methods.
  if (area.get()) {
    if (s.empty()) return devices_json_answer(list_environments(area.devices()));
    if (shape(s, {"*"})) return devices_json_answer(get_sandbox_view(area.devices(), s[0]));
    if (shape(s, {"*", "diagnostics"})) return devices_json_answer(sandbox_diagnostics(area.devices(), s[0]));
  }
  if (area.post()) {
    if (s.empty()) return created(create_sandbox(area.devices(), TRY(area.body())));
    if (shape(s, {"image", "prepare"})) return devices_json_answer(prepare_sandbox_image(area.devices(), TRY(area.body())));
    if (shape(s, {"*", "discard"})) return devices_json_answer(discard_sandbox(area.devices(), s[0], TRY(area.body())));
    if (s.size() == 2 && (s[1] == "stop" || s[1] == "start" || s[1] == "restart")) {
      TRY(area.no_fields());
      if (s[1] == "stop") return devices_json_answer(stop_sandbox(area.devices(), s[0], "This sandbox was stopped."));
      if (s[1] == "start") return devices_json_answer(start_sandbox(area.devices(), s[0]));
      return devices_json_answer(restart_sandbox(area.devices(), s[0]));
    }
  }
  if (is_session_route(s)) {
    // Called only for its error: a sandbox the store can't show is refused here, before the
    // session routes see the request.
    TRY(get_sandbox_view(area.devices(), s[0]));
    // Drops the sandbox's id, which is passed separately: {"abc", "files", "x"} becomes {"files",
    // "x"}.
    const Segments rest(s.begin() + 1, s.end());
    return route_sandbox_session_api(area.devices(), s[0], area.request.method, area.request.url, rest,
                                     area.request.body);
  }
  return std::unexpected(devices_not_served());
}

}  // namespace

// Also the answer for a known address with an unsupported method, which therefore gets 404 and not
// 405.
ApiError devices_not_served() { return api_error(404, kNotServed); }

// The given status applies to success only; an ApiError brings its own.
Answer devices_json_answer(std::expected<Json, ApiError> value, std::uint16_t status) {
  if (!value) return std::unexpected(value.error());
  return json_response(status, *value);
}

// Reads an optional whole number from the query. An absent parameter gives the fallback as it is,
// without applying the maximum. One leading plus is accepted; an empty value, a minus, a space or
// any other character gives 400.
std::expected<std::uint64_t, ApiError> read_query_number(const Url& url, std::string_view name, std::uint64_t fallback,
                                                         std::uint64_t maximum) {
  const auto given = TRY(single_query_param(url, name));
  if (!given) return fallback;
  std::string_view text = *given;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool digits_only = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  // A number too large for 64 bits fails in from_chars and is refused with 400, while one that
  // fits but exceeds the maximum is lowered to it below.
  if (!digits_only || error != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(api_error(400, fmt::format("Give {} as a number.", name)));
  }
  return std::min(value, maximum);
}

// Builds the three service cards in a fixed order. Only the workspace card depends on the status
// asked for; the other two are constant.
Json devices_services(const std::function<Json()>& workspace_status) {
  const Json status = workspace_status ? workspace_status() : Json();
  const bool object = status.is_object();
  // Gives null for a missing key or when the status is no object, so the cards can be built
  // without further checks.
  const auto member = [&](std::string_view key) {
    if (!object) return Json();
    const auto found = status.find(key);
    return found == status.end() ? Json() : *found;
  };
  const Json status_word = member("status");
  // A missing callback, a status that is no object and a status word that is no text all end as
  // "not-open". Any other word is passed on unchanged, but only "connected" changes the action and
  // its label.
  const std::string state = status_word.is_string() ? status_word.get<std::string>() : "not-open";
  const bool connected = state == "connected";
  Json workspace = {{"id", "workspace"},
                    {"name", "Elvast workspace"},
                    {"kind", "hosting"},
                    {"status", state},
                    {"account", member("account")},
                    {"reason", member("reason")},
                    {"note",
                     "Company hosting is optional: synchronization, collaboration and the workspace computer come with "
                     "it. Local work needs none of it."},
                    {"action", connected ? "open-workspace-devices" : "open-workspace"},
                    {"actionLabel", connected ? "Open the workspace\u2019s Devices" : "Open your workspace"}};
  Json model = {{"id", "model"},
                {"name", "Model provider"},
                {"kind", "ai"},
                {"status", "not-connected"},
                {"note",
                 "No model provider is connected on this computer. An agent task in direct work uses Claude Code as "
                 "it is signed in on that computer; agents in the workspace use the key kept in its Server \u2192 "
                 "Vault."}};
  Json storage = {{"id", "storage"},
                  {"name", "Storage provider"},
                  {"kind", "storage"},
                  {"status", "not-connected"},
                  {"note",
                   "Files stay on this computer. The workspace keeps its own private storage; nothing here is uploaded "
                   "unless Memory is connected."}};
  return Json::array({std::move(workspace), std::move(model), std::move(storage)});
}

std::expected<HttpResponse, ApiError> route_devices_api(const DevicesContext& context, const DevicesRequest& request) {
  const std::string_view path = request.path;
  if (path == "/elvast/api/session" && request.method == "GET") {
    return json_response(200, context.session);
  }
  using Handler = Answer (*)(const Area&);
  constexpr std::pair<std::string_view, Handler> kAreas[] = {{"/elvast/api/compute/devices", devices_area},
                                                             {"/elvast/api/compute/host", host_area},
                                                             {"/elvast/api/compute/runs", runs_area},
                                                             {"/elvast/api/compute/environments", environments_area}};
  // None of the prefixes begins another, so their order is free. For
  // /elvast/api/compute/devices/computers/abc/remove the first one matches and leaves
  // {"computers", "abc", "remove"}.
  for (const auto& [prefix, handler] : kAreas) {
    if (!path.starts_with(prefix)) continue;
    const Segments segments = split_segments(path.substr(prefix.size()));
    return handler(Area{context, request, segments});
  }
  // Has to follow the table, since this shorter prefix covers all four areas and would answer for
  // them.
  if (path.starts_with("/elvast/api/compute")) return std::unexpected(api_error(404, kFixedCheck));
  return std::unexpected(devices_not_served());
}

}  // namespace elvast::devices
