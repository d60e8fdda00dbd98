/*
 * Sends requests through serve_corvana_request in process and checks the statuses, refusal texts,
 * headers and JSON that come back. The fixture supplies a session and a release store but no run
 * or delivery service; tests that need one assign a fake to services_ midway, so the same routes
 * are seen both without and with it. The fakes echo many of their arguments, which shows what a
 * route parsed, limited or replaced before calling. FakeDelivery also keeps state that tests
 * change between requests.
 */
#include <gtest/gtest.h>

#include "corvana/api/routes/corvana_services.h"
#include "corvana/api/routes/corvana_window.h"
#include "corvana/api/routes/live_routes.h"
#include "corvana/releases/store/release_test_fixture.h"

namespace elvast::corvana {
namespace {

// Records what the routes ask; answers with the request echoed.
class FakeRuns : public CorvanaRuns {
 public:
  std::expected<Json, ApiError> list_run_targets() override { return Json{{"targets", Json::array()}}; }
  // The one method of this fake that can refuse, which lets a test see a service error come out as
  // the response status.
  std::expected<Json, ApiError> get_run(std::string_view id) override {
    if (id != "run-1") return std::unexpected(api_error(404, "That run is not on this computer."));
    return Json{{"id", id}};
  }
  // Both numbers go into the answer, so a test can read the cursor as parsed and the wait after
  // the route has limited it.
  std::expected<Json, ApiError> wait_run_output(std::string_view id, std::uint64_t after, std::uint64_t wait) override {
    return Json{{"runId", id}, {"cursor", after}, {"wait", wait}, {"text", ""}, {"live", false}};
  }
  std::expected<Json, ApiError> cancel_run(std::string_view id) override { return Json{{"cancelled", id}}; }
  std::expected<Json, ApiError> list_contribution_runs(std::string_view p, std::string_view c) override {
    return Json{{"runs", Json::array({p, c})}, {"kinds", Json::array()}};
  }
  // Hands the request back whole, so fields the route adds or replaces are visible in the
  // response.
  std::expected<Json, ApiError> start_run(const Json& request) override { return request; }
};

// Holds a single job, kJob, whose state and runner the tests steer through the public fields.
// Project ids are ignored throughout.
class FakeDelivery : public CorvanaDelivery {
 public:
  Json environment_json() override { return Json{{"runner", alive}}; }
  // A dead runner is reported with a present 0 as the second value, not with an empty optional.
  std::pair<bool, std::optional<std::int64_t>> runner_alive() override { return {alive, alive ? 7 : 0}; }
  // Acts only when the runner is dead and the job is running or waiting for input; a queued or
  // released job keeps its state. The job answers read the same field, so a route has to call this
  // before them for its response to say interrupted.
  std::expected<void, ApiError> interrupt_orphaned_jobs(bool live, std::optional<std::int64_t>) override {
    if (!live && (state == "running" || state == "waiting-input")) state = "interrupted";
    return {};
  }
  std::expected<Json, ApiError> list_project_jobs(std::string_view) override {
    return Json::array({Json{{"id", kJob}, {"state", state}}});
  }
  // The events field appears only if the route passed a range, and it repeats that range instead
  // of listing real events.
  std::expected<Json, ApiError> project_job(std::string_view, std::string_view job, std::optional<EventsRequest> events) override {
    if (job != kJob) return std::unexpected(api_error(404, "That job is not in this project."));
    Json answer = {{"id", job}, {"state", state}};
    if (events) answer["events"] = Json{{"after", events->after}, {"limit", events->limit}};
    return answer;
  }
  // Returns at once and only records the requested wait, so tests of long waits do not sleep. The
  // record is not cleared between requests.
  std::expected<void, ApiError> wait_for_job_events(std::string_view, std::string_view, std::uint64_t,
                                                    std::uint64_t wait) override {
    waited = wait;
    return {};
  }
  std::expected<Json, ApiError> create_job(std::string_view, const Json& body) override { return body; }
  std::expected<Json, ApiError> resume_job(std::string_view, std::string_view job) override { return Json{{"resumed", job}}; }
  std::expected<Json, ApiError> answer_job(std::string_view, std::string_view, const Json& body) override { return body; }
  std::expected<Json, ApiError> stop_job(std::string_view, std::string_view job) override { return Json{{"stopped", job}}; }
  std::expected<Json, ApiError> open_release(std::string_view, std::string_view r) override { return Json{{"opened", r}}; }
  Json release_runtime(std::string_view release) override {
    return Json{{"state", release == running ? "running" : "stopped"}};
  }
  std::optional<Json> release_served_at(std::string_view) override { return std::nullopt; }
  // Stopping a release other than the running one leaves that one running, yet the answer says
  // stopped in both cases.
  Json stop_release(std::string_view release) override {
    if (release == running) running.clear();
    return Json{{"state", "stopped"}};
  }

  // The prefix is followed by 24 lowercase hex digits; the same id in upper case is refused by the
  // routes, as a test below shows.
  static constexpr std::string_view kJob = "job_0123456789abcdef01234567";
  bool alive = true;
  // Starts as a finished job, for which the job route does not wait; tests set another state to
  // see waiting or interruption.
  std::string state = "released";
  // Empty until wait_for_job_events is called, so no wait at all can be told apart from a wait of
  // zero.
  std::optional<std::uint64_t> waited;
  std::string running;  // the release whose preview runs
};

class CorvanaApiTest : public testing::ReleaseTest {
 protected:
  // The base set-up runs before store_ is handed over. The run and delivery services stay unset
  // here, which is the state the refusal checks start from.
  void SetUp() override {
    ReleaseTest::SetUp();
    services_.session = corvana_session("profile-1", "Dana K.");
    services_.store = store_;
  }

  // Without a body, neither the header nor the body is set and content_type has no effect, so such
  // a POST arrives with no JSON type. The path is joined straight to the origin, so it must begin
  // with a slash; it may carry a query. services_ is read on each call, so a service assigned
  // between two calls counts from the second.
  HttpResponse ask(std::string method, std::string path, std::optional<Json> body = std::nullopt,
                   std::string content_type = "application/json", std::string origin = "http://corvana.localhost") {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = origin + path;
    if (body) {
      request.headers.emplace_back("Content-Type", content_type);
      request.body = body->dump();
    }
    return serve_corvana_request(services_, request);
  }
  static Json json(const HttpResponse& response) { return Json::parse(response.body); }
  // Falls back to an empty text when there is no error field, so an unexpected success fails the
  // comparison with a refusal text.
  static std::string error(const HttpResponse& response) { return json(response).value("error", std::string()); }

  std::string api(std::string_view rest) { return "/elvast/api/corvana" + std::string(rest); }
  std::string project_path(std::string_view rest = "") { return api("/projects/" + project_ + std::string(rest)); }

  CorvanaServices services_;
};

constexpr std::string_view kNotServed = "Corvana on this computer does not serve that address.";

TEST_F(CorvanaApiTest, SessionAndProjectListing) {
  // The session route tolerates an unknown query key, while the project listing below refuses the
  // same x=1.
  const auto session = ask("GET", "/elvast/api/session?x=1");
  EXPECT_EQ(session.status, 200);
  EXPECT_EQ(json(session)["displayName"], "Dana K.");
  EXPECT_EQ(json(session)["git"]["available"], true);
  EXPECT_EQ(ask("POST", "/elvast/api/session", Json::object()).status, 404);

  // Trailing and doubled slashes add no path piece, so these three reach the same listing.
  for (const char* path : {"/elvast/api/corvana", "/elvast/api/corvana/", "/elvast/api/corvana//"}) {
    const auto listed = ask("GET", path);
    EXPECT_EQ(listed.status, 200) << path;
    EXPECT_EQ(json(listed)["projects"].size(), 1u) << path;
  }
  EXPECT_EQ(error(ask("GET", "/elvast/api/corvana?x=1")), "Use the supported parameters.");
  EXPECT_EQ(error(ask("GET", "/elvast/api/corvana/projects")), kNotServed);
  EXPECT_EQ(error(ask("GET", "/elvast/api/other")), kNotServed);
  EXPECT_EQ(json(ask("GET", "/elvast/api/corvana//projects//" + project_ + "/"))["id"], project_);
  // An id that is too long or holds a non-hex digit does not match the route at all. Thirty-six
  // zeros have the right shape, so that request gets as far as looking for the project and is
  // refused with a different text.
  EXPECT_EQ(error(ask("GET", api("/projects/" + project_ + "0"))), kNotServed);
  EXPECT_EQ(error(ask("GET", api("/projects/" + std::string(35, '0') + "g"))), kNotServed);
  EXPECT_EQ(error(ask("GET", api("/projects/" + std::string(36, '0')))), "That project is not on this computer.");
  for (const char* method : {"PUT", "DELETE", "PATCH", "HEAD"}) {
    EXPECT_EQ(error(ask(method, project_path())), kNotServed) << method;
  }
}

TEST_F(CorvanaApiTest, WritesAreStrictJsonAndAnswerTheirStatus) {
  const auto made = ask("POST", api("/projects"), Json{{"name", "notes"}});
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.header("Cache-Control"), "no-store");
  EXPECT_EQ(ask("POST", api("/projects"), Json{{"name", "other"}}, "text/plain").status, 415);
  EXPECT_EQ(error(ask("POST", project_path("/releases"), Json{{"anything", 1}})),
            "Only verified delivery can register a runnable release. Start a job instead.");

  const std::string contribution = "/contributions/" + work_;
  EXPECT_EQ(error(ask("POST", project_path(contribution + "/explode"), Json::object())), kNotServed);
  EXPECT_EQ(ask("POST", project_path(contribution + "/explode"), Json::object(), "text/plain").status, 415)
      << "the body is read before the action word";
  EXPECT_EQ(ask("POST", project_path(contribution + "/capture"), Json{{"files", Json::array({Json{
                                                                                      {"path", "a.txt"}, {"text", "a"}}})}})
                .status,
            200);
  EXPECT_EQ(ask("GET", project_path(contribution)).status, 200);

  // A second project is deleted, so project_ stays usable. The 204 answer has no body but still
  // carries the JSON content type.
  const auto other = json(made)["id"].get<std::string>();
  const auto deleted = ask("POST", api("/projects/" + other + "/delete"), Json{{"confirmDelete", true}});
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(deleted.header("Content-Type"), "application/json");
}

TEST_F(CorvanaApiTest, HistoryLimitsAndReleases) {
  // The range named in the refusal is not a reason to refuse a number: 0 still yields one commit
  // and 500 is answered with 200. The values refused below are not plain digit strings.
  EXPECT_EQ(json(ask("GET", project_path("/history?limit=0")))["commits"].size(), 1u);
  EXPECT_EQ(ask("GET", project_path("/history?limit=500")).status, 200);
  for (const char* bad : {"-1", "x", "1.5"}) {
    EXPECT_EQ(error(ask("GET", project_path(std::string("/history?limit=") + bad))),
              "Use a number of commits from 1 to 100.") << bad;
  }
  EXPECT_EQ(error(ask("GET", project_path("/history?at=a&at=b"))), "Send at once.");

  // The release is made through the fixture's helpers, because posting one to the releases route
  // is refused.
  const auto source = commit({{"index.html", "<p>hi</p>"}});
  const auto release = created(request(source, package({{"index.html", "<p>hi</p>"}})));
  const auto listed = json(ask("GET", project_path("/releases")));
  EXPECT_EQ(listed["releases"][0]["id"], release.id);
  EXPECT_EQ(json(ask("GET", project_path("/releases/" + release.id))), release_to_json(release));
  EXPECT_EQ(json(ask("GET", project_path("/releases/" + release.id + "/changes")))["releaseId"], release.id);
  // A 503 instead of a 404 shows that the path was matched but what it depends on is not available
  // in this fixture.
  EXPECT_EQ(ask("GET", project_path("/data-branches/" + release.id)).status, 503);
}

TEST_F(CorvanaApiTest, CollectionPathsWithoutAnIdAreNotFound) {
  // These once read past the end of the path's pieces.
  for (const char* path : {"/contributions", "/contributions/", "/data-branches"}) {
    EXPECT_EQ(ask("GET", project_path(path)).status, 404) << path;
  }
}

TEST_F(CorvanaApiTest, RunRoutesNeedTheRunStore) {
  const std::string kNoRuns = "Devices on this computer is not open, so no work can run from here.";
  EXPECT_EQ(error(ask("GET", api("/targets"))), kNoRuns);
  // The query keys are checked before the missing service is noticed, so a wrong key gets its own
  // refusal even with no run store.
  EXPECT_EQ(error(ask("GET", api("/runs/run-1/output?x=1"))), "Use the supported parameters.");
  EXPECT_EQ(error(ask("GET", api("/runs/run-1/output"))), kNoRuns);

  services_.runs = std::make_shared<FakeRuns>();
  // %2B decodes to a plus sign, which a count may start with; a bare + would decode to a space and
  // be refused. The requested 60000 is cut to 20000 before the fake sees it.
  EXPECT_EQ(json(ask("GET", api("/runs/run-1/output?after=%2B4&wait=60000")))["wait"], 20000);
  EXPECT_EQ(json(ask("GET", api("/runs/run-1/output?after=4")))["cursor"], 4);
  EXPECT_EQ(error(ask("GET", api("/runs/run-1/output?after=4&after=5"))), "Send after once.");
  EXPECT_EQ(ask("GET", api("/runs/run-9")).status, 404);
  EXPECT_EQ(ask("POST", api("/runs/run-1/cancel")).status, 415) << "a write is JSON from the page";
  // An action without input still needs a JSON body: an empty object is accepted, and a single
  // field is refused.
  EXPECT_EQ(ask("POST", api("/runs/run-1/cancel"), Json::object()).status, 200);
  EXPECT_EQ(error(ask("POST", api("/runs/run-1/cancel"), Json{{"why", 1}})), "This action takes no fields.");

  const std::string run = project_path("/contributions/" + work_ + "/run");
  EXPECT_EQ(error(ask("POST", run, Json::array())), "Send the run as a JSON object.");
  // The client sends a folder of its own, but the expected answer describes the contribution named
  // in the path. The fake returns its request unchanged, so the replacement is the route's work;
  // without it a client could choose where a run takes place.
  const auto started = ask("POST", run, Json{{"targetId", "direct"}, {"folder", "/etc"}});
  EXPECT_EQ(started.status, 201);
  EXPECT_EQ(json(started)["folder"],
            (Json{{"kind", "contribution"}, {"projectId", project_}, {"contributionId", work_}}));
  // The fake lists its two arguments in the order received, so this also pins that the project
  // comes before the contribution.
  EXPECT_EQ(json(ask("GET", project_path("/contributions/" + work_ + "/runs")))["runs"],
            Json::array({project_, work_}));
}

TEST_F(CorvanaApiTest, DeliveryRoutesOnlyWithTheDeliveryService) {
  const std::string kNoDelivery = "Devices on this computer is not open, so releases cannot be made from here.";
  const std::string release_id = "0123abcd-0123-4567-89ab-0123456789ab";
  EXPECT_EQ(error(ask("GET", api("/delivery"))), kNoDelivery);
  // PUT gets the same refusal as GET, so the missing service is reported before the method
  // matters.
  EXPECT_EQ(error(ask("PUT", api("/delivery"))), kNoDelivery);
  EXPECT_EQ(error(ask("POST", project_path("/jobs"), Json::object())), kNoDelivery);
  // Without the service this address counts as not served, unlike the job route above, which
  // explains what is missing.
  EXPECT_EQ(error(ask("POST", project_path("/releases/" + release_id + "/open"))), kNotServed);

  // The test keeps its own pointer to the fake, so it can change the state and read waited after
  // the routes have been given it.
  auto delivery = std::make_shared<FakeDelivery>();
  services_.delivery = delivery;
  const std::string job = "/jobs/" + std::string(FakeDelivery::kJob);
  EXPECT_EQ(ask("GET", api("/delivery")).status, 200);
  EXPECT_EQ(ask("POST", project_path("/jobs"), Json{{"kind", "create"}}, "text/plain").status, 201)
      << "delivery bodies are read leniently";
  EXPECT_EQ(ask("POST", project_path("/jobs")).status, 201) << "an empty body is an empty object";
  // No body is sent here, and it is accepted; cancelling a run the same way gives 415.
  EXPECT_EQ(json(ask("POST", project_path(job + "/resume")))["resumed"], FakeDelivery::kJob);
  EXPECT_EQ(error(ask("GET", project_path("/jobs/job_0123456789ABCDEF01234567"))), kNotServed);
  // An id wrapped in braces passes the route and reaches the service with the braces still on.
  EXPECT_EQ(json(ask("POST", project_path("/releases/{" + release_id + "}/open")))["opened"], "{" + release_id + "}");
  // The fake would report a runtime state for whatever id it is given, so this refusal comes from
  // a check of the release made before that call.
  EXPECT_EQ(error(ask("GET", project_path("/releases/" + release_id + "/runtime"))),
            "That release is not in this project.");

  // A finished job answers at once; a waiting one waits at most 20 s.
  EXPECT_EQ(json(ask("GET", project_path(job + "?after=3&wait=20000")))["events"]["after"], 3);
  // Empty means the wait was skipped altogether, although the query asked for 20000.
  EXPECT_FALSE(delivery->waited);
  delivery->state = "queued";
  // The response is dropped because only the recorded wait matters: 60000 arrives as 20000.
  ask("GET", project_path(job + "?wait=60000"));
  EXPECT_EQ(delivery->waited, 20000u);
  EXPECT_EQ(error(ask("GET", project_path(job + "?wait=x"))), "Give wait as a number.");

  // A running job whose runner died is answered, and listed, as interrupted.
  delivery->state = "running";
  delivery->alive = false;
  EXPECT_EQ(json(ask("GET", project_path(job)))["state"], "interrupted");
  // Set again because the previous request left the fake's job interrupted, and the listing has to
  // make that change by itself.
  delivery->state = "running";
  const auto jobs = json(ask("GET", project_path("/jobs")));
  EXPECT_EQ(jobs["runner"], false);
  EXPECT_EQ(jobs["jobs"][0]["state"], "interrupted");
}

TEST_F(CorvanaApiTest, WindowPageAndFilePreview) {
  const auto page = ask("GET", "/index.html?from=tab");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // Pins the length of the policy, not its wording, so an edit that changes the length has to be
  // matched here.
  EXPECT_EQ(page.header("Content-Security-Policy").size(), 200u);
  EXPECT_EQ(ask("GET", "/local/corvana.js").header("Content-Type"), "text/javascript; charset=utf-8");
  // The page's bundled script and its stylesheet are served beside it; the
  // modules the script is bundled from, and nothing else under /local, are not.
  EXPECT_EQ(ask("GET", "/local/corvana.css").header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(ask("GET", "/local/model.js").status, 404);
  EXPECT_EQ(ask("GET", "/local/missing.js").status, 404);
  EXPECT_EQ(error(ask("POST", "/", Json::object())), kNotServed);

  // The files cover a nested path and a name with a space, which a request sends as %20. tip is
  // the commit id that the preview paths name.
  const auto tip = commit({{"docs/site/index.html", "<h1>hi</h1>"}, {"my notes.txt", "n"}});
  const auto preview = ask("GET", "/view/" + project_ + "/" + tip + "/docs/site/index.html");
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body, "<h1>hi</h1>");
  // The address names a commit, whose content does not change, so a browser may keep the file for
  // 600 seconds. The API answer checked earlier is no-store.
  EXPECT_EQ(preview.header("Cache-Control"), "private, max-age=600");
  EXPECT_EQ(preview.header("Content-Length"), "11");
  // Only the Corvana window of the layer the preview came through may frame it.
  for (const std::string origin : {"http://corvana.localhost", "corvana://localhost"}) {
    const auto policy = ask("GET", "/view/" + project_ + "/" + tip + "/docs/site/index.html", std::nullopt, "", origin)
                            .header("Content-Security-Policy");
    // Matching at the very end means nothing may follow this one origin, so a further permitted
    // framer would fail the check.
    EXPECT_TRUE(policy.ends_with("; frame-ancestors " + origin)) << policy;
    EXPECT_NE(policy.find("sandbox allow-scripts allow-pointer-lock;"), std::string_view::npos) << policy;
  }
  EXPECT_EQ(ask("GET", "/view/" + project_ + "/" + tip + "/my%20notes.txt").body, "n");

  std::string upper = tip;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string kMissing = "That file is not in this version.";
  // Different failures share one text: an upper-case commit id, one of 39 digits, a folder, an
  // empty file path, a path into .git, an unknown commit, and a project id of the right length
  // that is not hex.
  for (const auto& path : {"/view/" + project_ + "/" + upper + "/my%20notes.txt",
                           "/view/" + project_ + "/" + tip.substr(1) + "/my%20notes.txt",
                           "/view/" + project_ + "/" + tip + "/docs/site", "/view/" + project_ + "/" + tip + "/",
                           "/view/" + project_ + "/" + tip + "/.git/config",
                           "/view/" + project_ + "/" + std::string(40, 'a') + "/my%20notes.txt",
                           "/view/" + std::string(35, 'x') + "x/" + tip + "/my%20notes.txt"}) {
    EXPECT_EQ(error(ask("GET", path)), kMissing) << path;
  }
  // This project id has a valid shape but is unknown, so the answer speaks of the project and not
  // of the file.
  EXPECT_EQ(error(ask("GET", "/view/" + std::string(36, '0') + "/" + tip + "/a.txt")),
            "That project is not on this computer.");
}

TEST(ContentTypes, ByExtensionIgnoringCase) {
  EXPECT_EQ(content_type_for_extension("INDEX.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for_extension("a/b.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for_extension("README"), "application/octet-stream");
  // Text without a dot is looked up as an extension itself, so js is recognised while README falls
  // back to the general binary type. A trailing dot, as in the next case, also ends in that
  // fallback.
  EXPECT_EQ(content_type_for_extension("js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for_extension("name."), "application/octet-stream");
}

}  // namespace
}  // namespace elvast::corvana
