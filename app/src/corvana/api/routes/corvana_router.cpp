/*
 * Turns the method and path of a request into one call on the stores or on a neighbouring service,
 * and the outcome into a response. The path after the prefix is cut into decoded pieces, which the
 * delivery table sees first, if that service is present, and the Corvana table after it. A table
 * answers with an empty optional when no route fits, so the next one can try; only the end of
 * route_corvana_api makes that a 404. A check that fails inside a matched route is itself the
 * answer, and no later table is asked.
 */
#include "corvana/api/routes/corvana_router.h"

#include <optional>
#include <string>
#include <vector>

#include "core/request_input.h"
#include "core/result.h"
#include "core/try.h"
#include "corvana/api/requests/corvana_requests.h"
#include "corvana/api/routes/corvana_services.h"
#include "corvana/api/routes/live_routes.h"
#include "corvana/releases/delivery/delivery_releases.h"
#include "corvana/releases/records/release_record.h"
#include "corvana/releases/store/release_changes.h"
#include "corvana/releases/store/release_store.h"
#include "corvana/store/capture.h"
#include "corvana/store/contributions.h"
#include "corvana/store/merges.h"
#include "corvana/store/project_reading.h"
#include "corvana/store/projects.h"
#include "corvana/store/release_rows.h"
#include "corvana/store/versions.h"

namespace elvast::corvana {
namespace {

// Without a closing slash, so the bare prefix leaves no pieces at all, which route_get answers
// with the list of projects.
constexpr std::string_view kPrefix = "/elvast/api/corvana";

using Answer = Result<HttpResponse, ApiError>;
// A route table's answer: none when no route matched.
using Routed = std::optional<Answer>;

// The path after the prefix in pieces: empty pieces dropped, each decoded.
struct Parts {
  std::vector<std::string> items;

  // The number of pieces decides between routes, and the routes test it before they read a piece
  // by its place.
  std::size_t size() const { return items.size(); }
  // Has no bounds check; a caller must know from size() or matches() that the place exists.
  const std::string& operator[](std::size_t i) const { return items[i]; }
  // False for a place past the end, so it can be asked of a path of any length, as
  // route_corvana_api does with place 2.
  bool is(std::size_t i, std::string_view word) const { return i < items.size() && items[i] == word; }
  // The shape of the path: its length and the words at the given places.
  bool matches(std::initializer_list<std::pair<std::size_t, std::string_view>> words, std::size_t length) const {
    // The length must fit exactly, and places without a word stay open: {0, "projects"}, {2,
    // "jobs"} with length 3 takes projects/p1/jobs whatever p1 is, but not projects/p1/jobs/j1.
    if (items.size() != length) return false;
    for (const auto& [i, word] : words) {
      if (!is(i, word)) return false;
    }
    return true;
  }
};

// Cuts at the slashes before decoding, so an encoded slash stays inside its piece and cannot
// change the count. "/projects//p1/" gives "projects" and "p1".
Parts split_parts(std::string_view rest) {
  Parts parts;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto piece = rest.substr(0, slash);
    if (!piece.empty()) parts.items.push_back(percent_decode_text(piece));
    // The last piece has no slash after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// An error goes on unchanged, with the status its maker gave it; only a value becomes a 200.
Answer ok(const std::expected<Json, ApiError>& value) {
  if (!value) return std::unexpected(value.error());
  return json_response(200, *value);
}

// The same as ok, but with 201, for the routes that make or start something.
Answer created(const std::expected<Json, ApiError>& value) {
  if (!value) return std::unexpected(value.error());
  return json_response(201, *value);
}

// ---- delivery routes ----

bool is_job_id(std::string_view text) {
  // 28 characters are the four of "job_" and 24 after them.
  if (text.size() != 28 || !text.starts_with("job_")) return false;
  // Sixteen zeros bring the 24 characters to 40, so that the check for commit ids can judge them
  // too.
  return is_commit_id(std::string(text.substr(4)) + std::string(16, '0'));
}

// Takes both letter cases. Empty text passes as well, so callers settle the length first.
bool is_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// A UUID in any usual text form: hyphenated, 32 hex digits, braced or "urn:uuid:".
bool parses_as_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) text.remove_prefix(9);
  // Braces come off only around the hyphenated form, 36 + 2 = 38 characters; 32 digits in braces
  // are 34 long and fail the length tests below.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() == 32) return is_hex(text);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 13, 18 and 23.
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison refuses both a hyphen missing from its place and a hyphen anywhere else.
    if (hyphen_place != (text[i] == '-')) return false;
    if (!hyphen_place && !is_hex(text.substr(i, 1))) return false;
  }
  return true;
}

// Each condition tests the length before the id, since parts[3] may not exist. A job id of the
// wrong shape matches nothing here or in the Corvana table, which has no GET route for jobs, and
// so ends as 404.
Routed route_delivery_get(const CorvanaServices& services, CorvanaDelivery& delivery, const Url& url,
                          const Parts& parts) {
  if (parts.matches({{0, "delivery"}}, 1)) return json_response(200, delivery.environment_json());
  if (parts.matches({{0, "projects"}, {2, "jobs"}}, 3)) return project_jobs_response(delivery, parts[1]);
  if (parts.matches({{0, "projects"}, {2, "jobs"}}, 4) && is_job_id(parts[3])) {
    return job_with_events_response(delivery, url, parts[1], parts[3]);
  }
  if (parts.matches({{0, "projects"}, {2, "releases"}, {4, "runtime"}}, 5) && parses_as_uuid(parts[3])) {
    // Asked of every listed release while the page is open: the release's
    // row is enough to know it is this project's, and reads no git.
    TRY(read_release(*services.store, parts[1], parts[3]));
    return json_response(200, delivery.release_runtime(parts[3]));
  }
  // Paths such as projects/p1/releases arrive here unmatched and are answered by
  // route_project_get.
  return std::nullopt;
}

// Reads a body only where the action needs one: creating a job and answering its question. Resume
// and stop ignore whatever was sent.
Routed route_delivery_post(const CorvanaServices& services, CorvanaDelivery& delivery, const Parts& parts,
                           const shell::SchemeRequest& request) {
  if (parts.matches({{0, "projects"}, {2, "jobs"}}, 3)) {
    const auto body = TRY(request_json_body(request.body));
    return created(delivery.create_job(parts[1], body));
  }
  // A known id with an unknown last word leaves all three tests unmet and falls to the empty
  // answer at the end.
  if (parts.size() == 5 && parts.is(0, "projects") && parts.is(2, "jobs") && is_job_id(parts[3])) {
    if (parts.is(4, "resume")) return ok(delivery.resume_job(parts[1], parts[3]));
    if (parts.is(4, "stop")) return ok(delivery.stop_job(parts[1], parts[3]));
    if (parts.is(4, "input")) {
      const auto body = TRY(request_json_body(request.body));
      return ok(delivery.answer_job(parts[1], parts[3], body));
    }
  }
  if (parts.size() == 5 && parts.is(0, "projects") && parts.is(2, "releases") && parses_as_uuid(parts[3])) {
    if (parts.is(4, "open")) return ok(delivery.open_release(parts[1], parts[3]));
    if (parts.is(4, "close")) {
      // stop_release is given no project, so the release is first read under the project of the
      // path; if that fails, the request ends before anything is stopped.
      TRY(read_release_json(*services.store, parts[1], parts[3]));
      return json_response(200, delivery.stop_release(parts[3]));
    }
  }
  return std::nullopt;
}

// ---- Corvana routes ----

std::expected<CorvanaRuns*, ApiError> require_run_store(const CorvanaServices& services) {
  // The pointer handed out is borrowed from the shared handle in services and must not outlive it.
  if (!services.runs) return std::unexpected(runs_unavailable_error());
  return services.runs.get();
}

std::expected<CorvanaDataBranches*, ApiError> require_data_branches(const CorvanaServices& services) {
  // Checked when a route needs the branches, so the other routes work without this service.
  if (!services.data_branches) {
    return std::unexpected(api_error(503, "Local Memory must be connected before using application data."));
  }
  return services.data_branches.get();
}

// An optional query value as text, "" when absent.
std::expected<std::string, ApiError> query_text(const Url& url, std::string_view key) {
  // Absent and empty look the same to the caller; an error from reading the parameter is passed
  // on.
  return TRY(single_query_param(url, key)).value_or("");
}

std::expected<std::uint64_t, ApiError> history_limit(const Url& url) {
  const auto text = TRY(single_query_param(url, "limit"));
  // Without a limit the history shows 50 commits.
  if (!text) return 50;
  auto limit = parse_query_count(*text, "limit");
  // Whatever parse_query_count objected to, the caller gets this one sentence with the range.
  if (!limit) return std::unexpected(api_error(400, "Use a number of commits from 1 to 100."));
  return *limit;
}

// Relies on route_get having checked that there are 2 to 5 pieces and that parts[1] has the shape
// of an id. The query is checked before the store is asked, so an unknown key is refused without
// reading the project.
Routed route_project_get(const CorvanaServices& services, const Url& url, const Parts& parts) {
  CorvanaStore& store = *services.store;
  const std::string& project = parts[1];
  if (parts.size() == 2) {
    TRY(check_query_keys(url, {}));
    return ok(read_project_detail(store, project));
  }
  // The place exists, because a path of two pieces has returned above.
  const std::string& what = parts[2];
  if (parts.size() == 3 && (what == "tree" || what == "file")) {
    TRY(check_query_keys(url, {"at", "path"}));
    const auto at = TRY(query_text(url, "at"));
    const auto path = TRY(query_text(url, "path"));
    return ok(what == "tree" ? list_version_folder(store, project, at, path) : read_version_file(store, project, at, path));
  }
  if (parts.size() == 3 && what == "history") {
    TRY(check_query_keys(url, {"at", "limit"}));
    const auto limit = TRY(history_limit(url));
    const auto at = TRY(query_text(url, "at"));
    return ok(project_history(store, project, at, limit));
  }
  if (parts.size() == 3 && what == "compare") {
    TRY(check_query_keys(url, {"from", "to"}));
    const auto from = TRY(query_text(url, "from"));
    const auto to = TRY(query_text(url, "to"));
    return ok(compare_revisions(store, project, from, to));
  }
  if (parts.size() == 3 && what == "releases") return ok(list_releases(store, project));
  // Takes every longer path under a release id: four pieces give the release, five ending in
  // "changes" its changes, and the rest leave at once as unmatched.
  if (parts.size() >= 4 && what == "releases" && is_id_shaped(parts[3])) {
    if (parts.size() == 4) {
      const auto release = TRY(read_release(store, project, parts[3]));
      return json_response(200, release_to_json(release));
    }
    if (parts.size() == 5 && parts.is(4, "changes")) return ok(release_changes(store, project, parts[3]));
    return std::nullopt;
  }
  if (parts.size() == 4 && what == "data-branches" && is_id_shaped(parts[3])) {
    // Asked for only after the id has the right shape, so a malformed id is a 404 even when the
    // service is absent.
    auto* branches = TRY(require_data_branches(services));
    return ok(branches->read_branch(store, project, parts[3]));
  }
  if (parts.size() >= 4 && what == "contributions" && is_id_shaped(parts[3])) {
    if (parts.size() == 4) {
      TRY(check_query_keys(url, {}));
      return ok(contribution_status(store, project, parts[3]));
    }
    if (parts.size() == 5 && parts.is(4, "runs")) {
      TRY(check_query_keys(url, {}));
      auto* runs = TRY(require_run_store(services));
      return ok(runs->list_contribution_runs(project, parts[3]));
    }
  }
  return std::nullopt;
}

// Handles what belongs to no single project and passes the rest on to route_project_get. Places
// are tested by word and count, so the order of these tests does not matter.
Routed route_get(const CorvanaServices& services, const Url& url, const Parts& parts) {
  if (parts.size() == 0) {
    TRY(check_query_keys(url, {}));
    return ok(list_projects(*services.store));
  }
  if (parts.matches({{0, "targets"}}, 1)) {
    auto* runs = TRY(require_run_store(services));
    return ok(runs->list_run_targets());
  }
  if (parts.is(0, "runs") && parts.size() == 2) {
    auto* runs = TRY(require_run_store(services));
    return ok(runs->get_run(parts[1]));
  }
  // Gets the plain pointer, null when there is no run store, where the routes above go through
  // require_run_store.
  if (parts.matches({{0, "runs"}, {2, "output"}}, 3)) return run_output_response(services.runs.get(), url, parts[1]);
  // route_project_get indexes parts[1] and parts[2] on the strength of these bounds.
  if (parts.is(0, "projects") && parts.size() >= 2 && parts.size() <= 5 && is_id_shaped(parts[1])) {
    return route_project_get(services, url, parts);
  }
  return std::nullopt;
}

Answer start_contribution_run(const CorvanaServices& services, const Parts& parts, const shell::SchemeRequest& request) {
  auto body = TRY(read_corvana_json_body(request));
  // An array or a string could not take the "folder" key set next, so it is refused first.
  if (!body.is_object()) return std::unexpected(api_error(400, "Send the run as a JSON object."));
  // Replaces any folder the body brought: the contribution comes from the path alone, whose id the
  // caller has checked.
  body["folder"] = Json{{"kind", "contribution"}, {"projectId", parts[1]}, {"contributionId", parts[3]}};
  // Comes after the body checks, so a body that is no object is a 400 even when runs are
  // unavailable.
  auto* runs = TRY(require_run_store(services));
  return created(runs->start_run(body));
}

// The five decisions on a contribution match their word only after the ids
// and the body passed, so an unknown word is 404 only for a valid body.
Routed route_contribution_action(CorvanaStore& store, const Parts& parts, const shell::SchemeRequest& request) {
  const auto body = TRY(read_corvana_json_body(request));
  const std::string& project = parts[1];
  const std::string& contribution = parts[3];
  const std::string& action = parts[4];
  if (action == "capture") return ok(capture_contribution(store, project, contribution, body));
  if (action == "refresh") return ok(refresh_contribution(store, project, contribution, body));
  if (action == "accept") return ok(accept_contribution(store, project, contribution, body));
  if (action == "reject") return ok(reject_contribution(store, project, contribution, body));
  if (action == "reopen") return ok(reopen_contribution(store, project, contribution, body));
  // Reached with a valid body and an unknown word; nothing has been changed.
  return std::nullopt;
}

// Relies on route_post for 3 to 5 pieces and an id in parts[1]. Routes that know their last word
// test it before reading the body; only the contribution decisions do it the other way round.
Routed route_project_post(const CorvanaServices& services, const Parts& parts, const shell::SchemeRequest& request) {
  CorvanaStore& store = *services.store;
  const std::string& project = parts[1];
  const std::string what = parts.size() > 2 ? parts[2] : std::string();
  if (parts.size() == 3) {
    if (what == "delete") {
      // The inner TRY runs first, so a body that cannot be read returns before delete_project is
      // called.
      TRY(delete_project(store, project, TRY(read_corvana_json_body(request))));
      return no_store_response(204, "application/json", "");
    }
    if (what == "settings") return ok(update_project_settings(store, project, TRY(read_corvana_json_body(request))));
    if (what == "releases") {
      // The value is not used, but reading it lets a malformed body get its own error instead of
      // the 403.
      TRY(read_corvana_json_body(request));
      return std::unexpected(
          api_error(403, "Only verified delivery can register a runnable release. Start a job instead."));
    }
    if (what == "versions") return created(create_version(store, project, TRY(read_corvana_json_body(request))));
    if (what == "contributions") {
      return created(start_contribution(store, project, TRY(read_corvana_json_body(request))));
    }
    if (what == "data-branches") {
      // The body is judged before the service is looked for, so a bad body is reported even
      // without Local Memory.
      const auto body = TRY(read_corvana_json_body(request));
      auto* branches = TRY(require_data_branches(services));
      return created(branches->create_branch(store, project, body));
    }
    return std::nullopt;
  }
  if (parts.size() == 5 && what == "versions" && (parts.is(4, "label") || parts.is(4, "accept"))) {
    // A wrong id leaves as unmatched before the body is read.
    if (!is_id_shaped(parts[3])) return std::nullopt;
    const auto body = TRY(read_corvana_json_body(request));
    return ok(parts.is(4, "label") ? label_version(store, project, parts[3], body)
                                   : accept_version(store, project, parts[3], body));
  }
  // Must stand before the general contribution branch, which would take "run" for a decision, find
  // no such word and end as 404.
  if (parts.size() == 5 && what == "contributions" && parts.is(4, "run")) {
    if (!is_id_shaped(parts[3])) return std::nullopt;
    return start_contribution_run(services, parts, request);
  }
  if (parts.size() == 5 && what == "contributions" && is_id_shaped(parts[3])) {
    return route_contribution_action(store, parts, request);
  }
  // Four pieces write the branch itself; a fifth is accepted only if it is "reconcile".
  if (what == "data-branches" && (parts.size() == 4 || (parts.size() == 5 && parts.is(4, "reconcile")))) {
    if (!is_id_shaped(parts[3])) return std::nullopt;
    const auto body = TRY(read_corvana_json_body(request));
    auto* branches = TRY(require_data_branches(services));
    if (parts.size() == 4) return ok(branches->write_branch(store, project, parts[3], body));
    return ok(branches->reconcile_branches(store, project, parts[3], body));
  }
  return std::nullopt;
}

Routed route_post(const CorvanaServices& services, const Parts& parts, const shell::SchemeRequest& request) {
  if (parts.matches({{0, "runs"}, {2, "cancel"}}, 3)) {
    const auto body = TRY(read_corvana_json_body(request));
    // {} passes, while an object with a field, such as {"force": true}, is a 400, so a caller
    // learns that the field would have had no effect.
    if (body.is_object() && !body.empty()) return std::unexpected(api_error(400, "This action takes no fields."));
    auto* runs = TRY(require_run_store(services));
    return ok(runs->cancel_run(parts[1]));
  }
  if (parts.matches({{0, "projects"}}, 1)) {
    return created(create_project(*services.store, TRY(read_corvana_json_body(request))));
  }
  // Starts at three pieces, because a POST to a project's own address has no route.
  if (parts.is(0, "projects") && parts.size() >= 3 && parts.size() <= 5 && is_id_shaped(parts[1])) {
    return route_project_post(services, parts, request);
  }
  return std::nullopt;
}

}  // namespace

ApiError not_served_error() { return api_error(404, "Corvana on this computer does not serve that address."); }

std::expected<HttpResponse, ApiError> route_corvana_api(const CorvanaServices& services, std::string_view method,
                                                        const Url& url, std::string_view path,
                                                        const shell::SchemeRequest& request) {
  // Stands before the prefix test, since this address lies outside the prefix and would be refused
  // there.
  if (path == "/elvast/api/session" && method == "GET") {
    // A copy, because services is shared by the request threads; the state of git is added anew
    // for each request.
    Json session = services.session;
    session["git"] = git_engine_status(*services.store);
    return json_response(200, session);
  }
  if (!path.starts_with(kPrefix)) return std::unexpected(not_served_error());
  const Parts parts = split_parts(path.substr(kPrefix.size()));

  if (!services.delivery) {
    // Without the service its table is not tried, so its own addresses are named here, for every
    // method; other paths go on to the Corvana table.
    if (parts.is(0, "delivery") || parts.is(2, "jobs")) {
      return std::unexpected(api_error(503, "Devices on this computer is not open, so releases cannot be made from here."));
    }
  } else {
    Routed delivery;
    if (method == "GET") delivery = route_delivery_get(services, *services.delivery, url, parts);
    if (method == "POST") delivery = route_delivery_post(services, *services.delivery, parts, request);
    // A filled optional means that a route matched, even if it holds an error. A failed job action
    // is therefore final and is not tried again below.
    if (delivery) return std::move(*delivery);
  }

  Routed routed;
  if (method == "GET") routed = route_get(services, url, parts);
  if (method == "POST") routed = route_post(services, parts, request);
  // Methods other than GET and POST leave routed empty and end here too.
  if (!routed) return std::unexpected(not_served_error());
  return std::move(*routed);
}

}  // namespace elvast::corvana
