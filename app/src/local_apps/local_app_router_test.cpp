/*
 * Tests the private API with real Memory, agents and chat stores in a temporary test profile,
 * opened anew for each test by the fixture. The first tests call the router directly and look at
 * the guard, at which owner answers a path, and at what the routes read and write. The last two
 * register the router with a fake shell and fetch as a named tab, which adds the scheme handler's
 * own check of who is asking. Expected counts of tools, skills and agents describe the built-in
 * set and change with it.
 */
#include "local_apps/local_app_router.h"

#include <gtest/gtest.h>

#include "agents/store/agents_store.h"
#include "agents/documents/builtin_agents.h"
#include "chat/agents_adapter/chat_agents_adapter.h"
#include "chat/store/service/chat_service.h"
#include "core/json_reader.h"
#include "curation/curation_schedule.h"
#include "feed/feed.h"
#include "memory/store/memory_services.h"
#include "memory/store/store_test_fixture.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

// A profile with its real Memory, agents and chat, as start-up opens them.
class LocalAppRouterTest : public memory::StoreTest {
 protected:
  // The base class comes first because it supplies store_ and data_. Feed and curation tables are
  // then made in that same store, which Memory, agents and chat share under the one account "me".
  // No Corvana service is set, which the 503 case below depends on.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(feed::create_feed_table(*store_));
    ASSERT_TRUE(curation::create_curation_tables(*store_));
    auto memory = std::make_shared<MemoryServices>();
    memory->local_account = {{"id", "me"}, {"displayName", "Ada"}};
    memory->store = store_;
    services_.memory = memory;
    services_.agents = agents::open_agents_store(store_, "me").value();
    chat::ChatServiceParts parts;
    parts.agents = chat::chat_agents_over(services_.agents);
    services_.chat = chat::open_chat_service(data_.path(), store_, "me", std::move(parts)).value();
  }

  // Goes straight to the router, so the guard on address and headers applies but no tab is
  // involved. plugins_ is left empty, so no built-in application file can answer in place of a
  // route.
  HttpResponse ask(std::string method, std::string url, std::string body = "",
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return serve_local_app_request(services_, request, plugins_);
  }

  // A body that is not JSON becomes null, so the comparison that follows fails with a readable
  // message.
  static Json json_of(const HttpResponse& answer) { return read_json(answer.body).value_or(Json()); }

  LocalServices services_;
  LocalAppPlugins plugins_;
};

// Varies the address or one header at a time around the same feed request. Being served shows as
// 200 and being refused as 403 with a single sentence, whatever the cause.
TEST_F(LocalAppRouterTest, ServesOnlyRequestsFromTheMemoryApplicationItself) {
  const std::string feed = "http://memory.localhost/elvast/api/feed";
  struct Case {
    std::string url;
    std::string header;
    std::string value;
    bool served;
  };
  // Port 80 is the default of http and so counts as no port, while 8080, user@, https and a bare
  // localhost each make a different origin. The Referer may have a path, but not raw non-ASCII
  // bytes. Sec-Fetch-Site is compared exactly: "cross-site" is refused, whereas "Cross-Site" is
  // not that value and passes.
  const Case cases[] = {
      {feed, "Origin", "http://memory.localhost", true},
      {"http://memory.localhost:80/elvast/api/feed", "", "", true},
      {"memory://localhost/elvast/api/feed", "", "", true},
      {"memory://memory.localhost/elvast/api/feed", "", "", false},
      {"http://localhost/elvast/api/feed", "", "", false},
      {feed, "Origin", "http://memory.localhost:8080", false},
      {feed, "Origin", "http://user@memory.localhost", false},
      {feed, "Origin", "https://memory.localhost", false},
      {feed, "Origin", "http://localhost", false},
      {feed, "Origin", "null", false},
      {feed, "Referer", "http://memory.localhost/p\xc3\xa9", false},
      {feed, "Referer", "http://memory.localhost/page", true},
      {feed, "Sec-Fetch-Site", "cross-site", false},
      {feed, "Sec-Fetch-Site", "Cross-Site", true},
      {feed, "Sec-Fetch-Site", "same-origin", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty name stands for a request without any of the checked headers; the address alone
    // must then be enough.
    if (!c.header.empty()) headers.emplace_back(c.header, c.value);
    auto answer = ask("GET", c.url, "", headers);
    EXPECT_EQ(answer.status, c.served ? 200 : 403) << c.url << " " << c.header << ": " << c.value;
    if (!c.served) {
      EXPECT_EQ(json_of(answer), (Json{{"error", "Only this computer's private applications may ask this."}}));
    }
  }
}

// The wording of a refusal shows who answered: memory_refusal comes from the Memory window at the
// end of the chain, "That address is not served here." from the local API routes.
TEST_F(LocalAppRouterTest, EachPathGoesToTheApplicationThatOwnsIt) {
  const std::string base = "http://memory.localhost";
  const std::string memory_refusal = "Memory on this computer does not serve that address.";
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;  // the refusal's sentence; "" for an answer
  };
  // "/elvast/api/feed/" is served because its empty last piece is dropped, yet "/elvast/api//feed"
  // goes to Memory, since ownership is decided on the raw path before any piece is dropped. A POST
  // to the server address also falls through to Memory because that route takes GET alone. The
  // empty install folder and the broken body are refused before the package registry is needed, so
  // none is set up. "agents//activity" is the shortest activity path, with an empty id that no
  // agent has.
  const std::vector<Case> cases = {
      {"GET", "/elvast/api/feed", "", 200, ""},
      {"GET", "/elvast/api/feed/", "", 200, ""},
      {"GET", "/elvast/api/feed?all=true&all=1", "", 400, "Send all once."},
      {"GET", "/elvast/api/feeds", "", 404, memory_refusal},
      {"GET", "/elvast/api//feed", "", 404, memory_refusal},
      {"DELETE", "/elvast/api/feed/x", "", 404, "That address is not served here."},
      {"POST", "/elvast/api/feed/x/dismiss", "", 404, "That feed entry is gone."},
      {"GET", "/elvast/api/toolsx", "", 404, memory_refusal},
      {"GET", "/elvast/api/curation", "", 200, ""},
      {"GET", "/elvast/api/curation/runs/nope", "", 404, "That review is not recorded."},
      {"POST", "/elvast/api/curation/schedule", "{", 400, "The request body is not JSON."},
      {"POST", "/elvast/api/packages/install", R"({"path":""})", 400, "Name the package folder."},
      {"POST", "/elvast/api/packages/install", "not json", 400, "The request body is not JSON."},
      {"GET", "/elvast/api/server", "", 200, ""},
      {"POST", "/elvast/api/server", "", 404, memory_refusal},
      {"GET", "/elvast/api/agents//activity", "", 404, "Agent not found in this local profile."},
      {"GET", "/elvast/api/corvana/projects", "", 503, "Projects are not available in this window."},
  };
  for (const auto& c : cases) {
    // Names the method and path in any failure below, as the rows share the same assertions.
    SCOPED_TRACE(c.method + " " + c.path);
    auto answer = ask(c.method, base + c.path, c.body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (!c.error.empty()) {
      // Compares the whole body, so a refusal with an additional member would fail too.
      EXPECT_EQ(json_of(answer), (Json{{"error", c.error}}));
    }
  }
}

// Walks through the routes of one profile in sequence; the later steps build on the main agent and
// the run made by the earlier ones.
TEST_F(LocalAppRouterTest, TheRoutesAnswerFromTheProfilesStores) {
  auto server = json_of(ask("GET", "http://memory.localhost/elvast/api/server"));
  EXPECT_EQ(server["hostApi"], 1);
  EXPECT_EQ(server["settingSources"], "");
  EXPECT_EQ(server["runner"]["parallel"], 2);
  EXPECT_EQ(server["grants"], Json::array());
  // A profile with no work folder chosen reports null rather than leaving the member out.
  EXPECT_TRUE(server["workFolder"].is_null());
  EXPECT_EQ(server["tools"].size(), 14u);
  ASSERT_EQ(server["skills"].size(), 4u);
  EXPECT_EQ(server["skills"][2]["id"], "feed.curate");
  EXPECT_EQ(server["skills"][2]["curatorOnly"], true);
  // The flag is left out of an ordinary skill instead of being sent as false, so readers must
  // treat a missing member as "no".
  EXPECT_FALSE(server["skills"][0].contains("curatorOnly"));

  auto overview = json_of(ask("GET", "http://memory.localhost/elvast/api/curation"));
  // The fixture connects no ChatGPT, and a missing sign-in is reported ahead of any other reason.
  EXPECT_EQ(overview["available"], (Json{{"ok", false},
                                         {"provider", "chatgpt"},
                                         {"signedIn", false},
                                         {"reason", "Connect ChatGPT in Server to run reviews."}}));
  EXPECT_TRUE(overview["schedule"].is_object());

  // A manual review is reviewed by the main agent, made on the way; any body is taken.
  auto run = ask("POST", "http://memory.localhost/elvast/api/curation/run", "not json");
  // Succeeds although "available" has just said that reviews cannot run: the route records the run
  // and answers without waiting for a runner.
  ASSERT_EQ(run.status, 200) << run.body;
  // Asked for after the run, this gives the main agent whose id the activity request below uses.
  const Json main = agents::ensure_main_agent(*services_.agents).value();
  EXPECT_EQ(json_of(run)["trigger"], "manual");
  // Reads the run back by its id through a different route, which shows that it was stored and not
  // merely echoed.
  auto again = json_of(ask("GET", "http://memory.localhost/elvast/api/curation/runs/" + json_of(run)["id"].get<std::string>()));
  EXPECT_EQ(again["id"], json_of(run)["id"]);

  // The tools listing: the main agent curates with its write access; Builder only reads.
  auto tools = json_of(ask("GET", "http://memory.localhost/elvast/api/tools"));
  // The main agent comes first and Builder second; the checks below rely on that order. Write
  // access opens all 14 tools to the main agent, read access 5 of them to Builder.
  ASSERT_EQ(tools["agents"].size(), 2u);
  EXPECT_EQ(tools["agents"][0]["curator"], true);
  EXPECT_EQ(tools["agents"][0]["tools"].size(), 14u);
  EXPECT_EQ(tools["agents"][1]["curator"], false);
  EXPECT_EQ(tools["agents"][1]["memory"], "read");
  EXPECT_EQ(tools["agents"][1]["tools"].size(), 5u);

  auto activity = ask("GET", "http://memory.localhost/elvast/api/agents/" + main["id"].get<std::string>() + "/activity");
  ASSERT_EQ(activity.status, 200) << activity.body;
  // The answer joins two sources: "agentId" and "entries" from the agents store, and the "chat"
  // member added by the chat service.
  EXPECT_EQ(json_of(activity)["agentId"], main["id"]);
  EXPECT_TRUE(json_of(activity).contains("chat"));
  EXPECT_EQ(json_of(activity)["entries"][0]["kind"], "agent.created");
}

// Sends requests the way a page in a tab does: through the shell, the registered scheme handler
// and then the router. One agent is created and edited, and the tools listing must show it
// afterwards.
TEST_F(LocalAppRouterTest, AMemoryTabReachesTheAgentsApiAndTheToolsListing) {
  shell::FakeShell shell;
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(shell.create_webview("main", "memory-tab-1", {}));
  LocalAppRouters routers;
  // Captures the fixture, so the routers and the shell must not be used after the test object is
  // gone. The lambda supplies the plugins argument, which the handler's signature does not have.
  routers.memory = [this](const LocalServices& services, const shell::SchemeRequest& request) {
    return serve_local_app_request(services, request, plugins_);
  };
  register_scheme_handlers(shell, [this] { return services_; }, routers);
  // Sends the Origin a Memory page would send. If-Match is added only when a revision is given, so
  // that the missing case can be tested as well.
  auto fetch = [&](std::string method, std::string path, std::string body = "", std::string revision = "") {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = "http://memory.localhost" + path;
    request.headers = {{"Origin", "http://memory.localhost"}, {"Content-Type", "application/json"}};
    if (!revision.empty()) request.headers.emplace_back("If-Match", revision);
    request.body = std::move(body);
    auto answer = shell.fetch("memory-tab-1", request);
    EXPECT_TRUE(answer) << path;
    // EXPECT does not stop the lambda, so a failed fetch returns an empty response and the status
    // checks of the caller fail in turn.
    return answer ? *answer : HttpResponse{};
  };

  const HttpResponse listed = fetch("GET", "/elvast/api/agents");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(json_of(listed)["agents"].size(), 2u);
  const HttpResponse created = fetch("POST", "/elvast/api/agents", R"({"name":"Ada","instructions":"Be brief."})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string path = "/elvast/api/agents/" + json_of(created)["id"].get<std::string>();
  // An edit must name the revision it is based on: with none it is 428, with an outdated one 412.
  // Neither changes the agent, so the ETag from its creation still fits the third attempt.
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})").status, 428);
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})", "\"stale\"").status, 412);
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})", std::string(created.header("ETag"))).status, 200);

  const Json listing = json_of(fetch("GET", "/elvast/api/tools"));
  EXPECT_EQ(listing["tools"].size(), 14u);
  // The two built-in agents plus the one just created, which is listed last and therefore has
  // index 2.
  ASSERT_EQ(listing["agents"].size(), 3u);
  EXPECT_EQ(listing["agents"][0]["curator"], true);  // the main assistant, with Memory write
  EXPECT_EQ(listing["agents"][0]["tools"].size(), 14u);
  EXPECT_EQ(listing["agents"][2]["tools"].size(), 5u);  // a new agent reads Memory
}

// The handler looks at which tab is asking, not just at what the request says about itself.
TEST_F(LocalAppRouterTest, OnlyAMemoryTabReachesTheRoutesThroughTheSchemeHandler) {
  shell::FakeShell shell;
  ASSERT_TRUE(shell.create_window("main", {}));
  ASSERT_TRUE(shell.create_webview("main", "memory-tab-1", {}));
  ASSERT_TRUE(shell.create_webview("main", "corvana-tab-1", {}));
  LocalAppRouters routers;
  routers.memory = [this](const LocalServices& services, const shell::SchemeRequest& request) {
    return serve_local_app_request(services, request, plugins_);
  };
  register_scheme_handlers(shell, [this] { return services_; }, routers);

  shell::SchemeRequest server;
  server.method = "GET";
  server.url = "http://memory.localhost/elvast/api/server";
  server.headers = {{"Origin", "http://memory.localhost"}};
  auto answered = shell.fetch("memory-tab-1", server);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200) << answered->body;
  // The same request, with the same Memory Origin, is refused when it comes from the other tab.
  // The headers cannot be the cause, since the Memory tab was served with them a moment ago.
  auto refused = shell.fetch("corvana-tab-1", server);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);

  shell::SchemeRequest create;
  create.method = "POST";
  // No earlier owner claims this path, so it travels the whole chain to the Memory window; the 201
  // shows that writes with a body get through as well.
  create.url = "http://memory.localhost/elvast/api/memory/records";
  create.headers = {{"Origin", "http://memory.localhost"}, {"Content-Type", "application/json"}};
  create.body = R"({"title":"From the tab"})";
  auto created = shell.fetch("memory-tab-1", create);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
}

}  // namespace
}  // namespace elvast
