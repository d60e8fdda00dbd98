#include "local_apps/local_app_router.h"

#include <gtest/gtest.h>

#include "agents/store/agents_store.h"
#include "core/json_reader.h"
#include "memory/store/memory_services.h"
#include "memory/store/store_test_fixture.h"
#include "shell/fake_shell.h"

namespace elvast {

// The chat service is only handed on here; this stands in for it.
struct ChatService {};

namespace {

class LocalAppRouterTest : public memory::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto memory = std::make_shared<MemoryServices>();
    memory->local_account = {{"id", "me"}, {"displayName", "Ada"}};
    memory->store = store_;
    services_.memory = memory;
    auto agents = agents::open_agents_store(store_, store_->account_id());
    ASSERT_TRUE(agents) << agents.error().message;
    services_.agents = *agents;
    services_.chat = std::make_shared<ChatService>();
  }

  HttpResponse ask(std::string url, std::vector<std::pair<std::string, std::string>> headers = {}) {
    shell::SchemeRequest request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = std::move(headers);
    return serve_local_app_request(services_, request);
  }

  // A window with one Memory tab whose scheme requests reach the router.
  void open_memory_tab(shell::FakeShell& shell) {
    ASSERT_TRUE(shell.create_window("main", {}));
    ASSERT_TRUE(shell.create_webview("main", "memory-tab-1", {}));
    LocalAppRouters routers;
    routers.memory = serve_local_app_request;
    register_scheme_handlers(shell, [this] { return services_; }, routers);
  }

  LocalServices services_;
};

TEST_F(LocalAppRouterTest, ServesOnlyRequestsFromTheMemoryApplicationItself) {
  const std::string session = "http://memory.localhost/elvast/api/session";
  struct Case {
    std::string url;
    std::string header;
    std::string value;
    bool served;
  };
  const Case cases[] = {
      {session, "Origin", "http://memory.localhost", true},
      {"http://memory.localhost:80/elvast/api/session", "", "", true},
      {"memory://localhost/elvast/api/session", "", "", true},
      {"memory://memory.localhost/elvast/api/session", "", "", false},
      {"http://localhost/elvast/api/session", "", "", false},
      {session, "Origin", "http://memory.localhost:8080", false},
      {session, "Origin", "http://user@memory.localhost", false},
      {session, "Origin", "https://memory.localhost", false},
      {session, "Origin", "http://localhost", false},
      {session, "Origin", "null", false},
      {session, "Referer", "http://memory.localhost/p\xc3\xa9", false},
      {session, "Referer", "http://memory.localhost/page", true},
      {session, "Sec-Fetch-Site", "cross-site", false},
      {session, "Sec-Fetch-Site", "Cross-Site", true},
      {session, "Sec-Fetch-Site", "same-origin", true},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.header.empty()) headers.emplace_back(c.header, c.value);
    auto answer = ask(c.url, headers);
    EXPECT_EQ(answer.status, c.served ? 200 : 403) << c.url << " " << c.header << ": " << c.value;
    if (!c.served) {
      EXPECT_EQ(read_json(answer.body).value_or(Json()),
                (Json{{"error", "Only this computer's private applications may ask this."}}));
    }
  }
}

TEST_F(LocalAppRouterTest, AMemoryTabReachesTheMemoryApiThroughTheSchemeHandler) {
  shell::FakeShell shell;
  open_memory_tab(shell);

  shell::SchemeRequest create;
  create.method = "POST";
  create.url = "http://memory.localhost/elvast/api/memory/records";
  create.headers = {{"Origin", "http://memory.localhost"}};
  create.body = R"({"title":"From the tab"})";
  auto created = shell.fetch("memory-tab-1", create);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  const Json record = *read_json(created->body);
  EXPECT_EQ(created->header("ETag"), "\"" + record["revision"].get<std::string>() + "\"");

  shell::SchemeRequest read;
  read.method = "GET";
  read.url = "http://memory.localhost/elvast/api/memory/records/" + record["id"].get<std::string>();
  auto found = shell.fetch("memory-tab-1", read);
  ASSERT_TRUE(found);
  EXPECT_EQ(read_json(found->body).value_or(Json())["title"], "From the tab");
}

// The Agents API and the tools listing answer a Memory tab; their revisions
// travel in If-Match as on every other route.
TEST_F(LocalAppRouterTest, AMemoryTabReachesTheAgentsApiAndTheToolsListing) {
  shell::FakeShell shell;
  open_memory_tab(shell);
  auto fetch = [&](std::string method, std::string path, std::string body = "", std::string revision = "") {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = "http://memory.localhost" + path;
    request.headers = {{"Origin", "http://memory.localhost"}};
    if (!revision.empty()) request.headers.emplace_back("If-Match", revision);
    request.body = std::move(body);
    auto answer = shell.fetch("memory-tab-1", request);
    EXPECT_TRUE(answer) << path;
    return answer ? *answer : HttpResponse{};
  };

  const HttpResponse listed = fetch("GET", "/elvast/api/agents");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const Json agents = read_json(listed.body).value()["agents"];
  ASSERT_EQ(agents.size(), 2u);
  const HttpResponse created = fetch("POST", "/elvast/api/agents", R"({"name":"Ada","instructions":"Be brief."})");
  ASSERT_EQ(created.status, 201) << created.body;
  const Json agent = read_json(created.body).value();
  const std::string path = "/elvast/api/agents/" + agent["id"].get<std::string>();
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})").status, 428);
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})", "\"stale\"").status, 412);
  EXPECT_EQ(fetch("PUT", path, R"({"name":"Ada B"})", std::string(created.header("ETag"))).status, 200);

  const HttpResponse tools = fetch("GET", "/elvast/api/tools");
  ASSERT_EQ(tools.status, 200) << tools.body;
  const Json listing = read_json(tools.body).value();
  EXPECT_EQ(listing["tools"].size(), 14u);
  ASSERT_EQ(listing["agents"].size(), 3u);
  EXPECT_EQ(listing["agents"][0]["curator"], true);  // the main assistant, with Memory write
  EXPECT_EQ(listing["agents"][0]["tools"].size(), 14u);
  EXPECT_EQ(listing["agents"][2]["tools"].size(), 5u);  // a new agent reads Memory
}

}  // namespace
}  // namespace elvast
