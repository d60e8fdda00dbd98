/*
 * Tests the scheme handlers through a fake shell, from a web view's request to the response it
 * receives. The fixture creates web views under fitting and unfitting labels, fills every service
 * that the handlers check and installs routers that echo what they were given. A test first
 * changes services or routers as it needs, then calls install, then fetches. The cases cover the
 * label rules, the order of 403 before 503, missing services and routers, requests running side by
 * side, and the refusal of foreign origins and unsuitable content types.
 */
#include "commands/scheme_handlers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "commands/tab_labels.h"
#include "core/http_headers.h"
#include "core/json.h"
#include "shell/fake_shell.h"

namespace elvast {

// The services are opaque to the handlers; these stand in for them.
struct MemoryServices {};
// Empty definitions are enough: std::make_shared needs complete types, and the handlers only look
// at whether a pointer is null.
struct AgentsStore {};
struct ChatService {};
struct CorvanaServices {};
struct DevicesServices {};

namespace {

TEST(TabLabelsTest, AcceptOnlyTheirOwnNumberedTabs) {
  struct Case {
    std::string_view label;
    bool memory;
  };
  // The number after the prefix has one to nine digits and does not start with 0: 123456789
  // passes, while 1234567890 is one digit too long and 07 has a leading zero. The prefix is
  // case-sensitive.
  const Case cases[] = {
      {"memory-tab-7", true},          {"memory-tab-123456789", true}, {"memory-tab-", false},
      {"memory-tab-0", false},         {"memory-tab-07", false},       {"memory-tab-1234567890", false},
      {"memory-tab-1a", false},        {"Memory-tab-1", false},        {"shell", false},
      {"popup-main", false},           {"site-tab-1", false},          {"elvast-tab-1", false},
      {"corvana-tab-2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_memory_tab_label(c.label), c.memory) << c.label;
  EXPECT_TRUE(is_devices_tab_label("devices-tab-12"));
  EXPECT_FALSE(is_devices_tab_label("memory-tab-12"));
  EXPECT_TRUE(is_corvana_tab_label("corvana-tab-999999999"));
  EXPECT_FALSE(is_corvana_tab_label("corvana-tab-01"));
  EXPECT_TRUE(is_main_site_tab_label("elvast-tab-5"));
  EXPECT_FALSE(is_main_site_tab_label("elvast"));
}

class SchemeHandlersTest : public ::testing::Test {
 protected:
  shell::FakeShell shell;
  // Filled in the order of the members of LocalServices. The last one, devices_store, stays null
  // because the handlers do not check it.
  LocalServices services{std::make_shared<MemoryServices>(), std::make_shared<AgentsStore>(),
                         std::make_shared<ChatService>(), std::make_shared<CorvanaServices>(),
                         std::make_shared<DevicesServices>(), nullptr};
  LocalAppRouters routers;

  void SetUp() override {
    ASSERT_TRUE(shell.create_window("main", {}));
    // The shell gets a web view for each label the tests ask from. "memory-tab-03" is there as a
    // near miss: it has the right prefix but a leading zero, so it must be refused.
    for (auto label : {"shell", "site-tab-1", "memory-tab-3", "memory-tab-03", "memory-tab-999999999",
                       "devices-tab-4", "corvana-tab-2"}) {
      ASSERT_TRUE(shell.create_webview("main", label, {}));
    }
    // The echoed url and byte count show that the request reached the router unchanged. The
    // expectation inside checks that the router is never entered with one of its required services
    // missing.
    routers.memory = [](const LocalServices& given, const shell::SchemeRequest& request) {
      EXPECT_TRUE(given.memory && given.agents && given.chat);
      return json_response(200, Json{{"app", "memory"}, {"url", request.url}, {"bytes", request.body.size()}});
    };
    routers.devices = [](const std::shared_ptr<DevicesServices>& given, const shell::SchemeRequest& request) {
      EXPECT_TRUE(given);
      return json_response(200, Json{{"app", "devices"}, {"url", request.url}});
    };
    routers.corvana = [](const std::shared_ptr<CorvanaServices>& given, const shell::SchemeRequest& request) {
      EXPECT_TRUE(given);
      return json_response(200, Json{{"app", "corvana"}, {"url", request.url}});
    };
  }

  // The source captures this and reads services anew on each request, so a test may change
  // services after this call. The routers are copied, so changes to them must come before it.
  void install() {
    register_scheme_handlers(shell, [this] { return services; }, routers);
  }

  // The body decides the method: an empty one is sent as GET, a filled one as POST with a JSON
  // content type, without which the handlers would refuse it with 415. A failed fetch is recorded
  // and yields an empty response, so the test continues instead of reading an absent value.
  HttpResponse fetch(const std::string& label, const std::string& url, std::string body = {},
                     std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    shell::SchemeRequest request;
    request.method = body.empty() ? "GET" : "POST";
    request.url = url;
    if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    auto response = shell.fetch(label, std::move(request), patience);
    EXPECT_TRUE(response.has_value()) << label << " " << url;
    return response.value_or(HttpResponse{});
  }
};

Json body_of(const HttpResponse& response) { return Json::parse(response.body); }

TEST_F(SchemeHandlersTest, ServesOnlyTheTabsOfTheSchemesOwnApplication) {
  install();
  const std::string record = "http://memory.localhost/elvast/api/memory/records/r1";
  auto served = fetch("memory-tab-3", record);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(body_of(served), (Json{{"app", "memory"}, {"bytes", 0}, {"url", record}}));
  EXPECT_EQ(fetch("memory-tab-999999999", record).status, 200);

  // The last two labels are valid tabs of other applications: being a local application's tab is
  // not enough, it has to be the tab of this scheme's application.
  for (auto label : {"shell", "site-tab-1", "memory-tab-03", "corvana-tab-2", "devices-tab-4"}) {
    auto refused = fetch(label, record);
    EXPECT_EQ(refused.status, 403) << label;
    EXPECT_EQ(body_of(refused), (Json{{"error", "Only Memory on this computer may ask this."}})) << label;
    EXPECT_EQ(refused.header("Cache-Control"), "no-store");
  }
  EXPECT_EQ(body_of(fetch("memory-tab-3", "http://devices.localhost/")),
            (Json{{"error", "Only Devices on this computer may ask this."}}));
  EXPECT_EQ(body_of(fetch("memory-tab-3", "http://corvana.localhost/")),
            (Json{{"error", "Only Corvana on this computer may ask this."}}));
  EXPECT_EQ(body_of(fetch("devices-tab-4", "http://devices.localhost/x"))["app"], "devices");
  EXPECT_EQ(body_of(fetch("corvana-tab-2", "http://corvana.localhost/x"))["app"], "corvana");
}

TEST_F(SchemeHandlersTest, MissingServicesAnswer503AfterTheTabCheck) {
  // Memory itself stays present, so the request gets past the first service check and stops at the
  // one for agents and chat, which has its own message.
  services.chat.reset();
  services.devices.reset();
  install();
  auto local = fetch("memory-tab-3", "http://memory.localhost/elvast/memory/0.3.0/index.html");
  EXPECT_EQ(local.status, 503);
  EXPECT_EQ(body_of(local), (Json{{"error", "Local applications are not available in this window."}}));
  auto devices = fetch("devices-tab-4", "http://devices.localhost/elvast/api/devices");
  EXPECT_EQ(devices.status, 503);
  EXPECT_EQ(body_of(devices), (Json{{"error", "Devices on this computer is not available in this window."}}));
  // Corvana still has its service, so what Devices and Memory lack does not affect it.
  EXPECT_EQ(fetch("corvana-tab-2", "http://corvana.localhost/").status, 200);

  // Takes effect without a second install, because the source reads the member at the next
  // request.
  services = {};
  EXPECT_EQ(body_of(fetch("memory-tab-3", "http://memory.localhost/")),
            (Json{{"error", "Memory on this computer is not available in this window."}}));
  EXPECT_EQ(fetch("shell", "http://memory.localhost/").status, 403);  // 403 comes first
  EXPECT_EQ(body_of(fetch("corvana-tab-2", "http://corvana.localhost/")),
            (Json{{"error", "Corvana on this computer is not available in this window."}}));
}

TEST_F(SchemeHandlersTest, WithoutARouterTheApplicationIsNotAvailable) {
  // Must come before install, which copies the routers. The services are still present here, so
  // the 503 can only come from the missing router.
  routers = {};
  install();
  auto memory = fetch("memory-tab-3", "http://memory.localhost/");
  EXPECT_EQ(memory.status, 503);
  EXPECT_EQ(body_of(memory), (Json{{"error", "Memory on this computer is not available in this window."}}));
  EXPECT_EQ(fetch("devices-tab-4", "http://devices.localhost/").status, 503);
  EXPECT_EQ(fetch("corvana-tab-2", "http://corvana.localhost/").status, 503);
  EXPECT_EQ(fetch("site-tab-1", "http://corvana.localhost/").status, 403);
}

TEST_F(SchemeHandlersTest, RequestsAreAnsweredIndependentlyAndWhole) {
  std::promise<void> release;
  // Shared because the router is kept in a std::function, which needs a copyable callable, and a
  // plain future cannot be copied.
  auto released = release.get_future().share();
  routers.memory = [released](const LocalServices&, const shell::SchemeRequest& request) {
    // Only the slow request blocks here. If requests were served one after another, the fast one
    // would wait behind it, since release is set only after the fast answer has arrived.
    if (request.url.ends_with("/slow")) released.wait();
    return json_response(200, Json{{"bytes", request.body.size()}, {"intact", request.body == std::string(8 << 20, 'x')}});
  };
  install();
  // The slow request waits until the fast one has its answer, however long
  // a busy computer takes to carry 8 MiB: both are given time enough.
  constexpr std::chrono::seconds kBusy(120);
  // std::launch::async is needed: a deferred call would start only at slow.get(), after the fast
  // request, and the two would never overlap.
  auto slow = std::async(std::launch::async, [&] { return fetch("memory-tab-3", "http://memory.localhost/slow", {}, kBusy); });
  // The fast request is answered while the slow one still waits on its thread.
  auto fast = fetch("memory-tab-3", "http://memory.localhost/fast", std::string(8 << 20, 'x'), kBusy);
  EXPECT_EQ(body_of(fast), (Json{{"bytes", 8 << 20}, {"intact", true}}));
  release.set_value();
  EXPECT_EQ(slow.get().status, 200);
}

// Every application's scheme refuses what a foreign page could send from one
// of its tabs, before any router sees it; a router that runs records it.
TEST_F(SchemeHandlersTest, EveryApplicationRefusesForeignPagesAndDataThatIsNotJson) {
  // Atomic because the router counts on a request thread while the test reads the value on its
  // own.
  std::atomic<int> routed = 0;
  routers.devices = [&routed](const std::shared_ptr<DevicesServices>&, const shell::SchemeRequest&) {
    ++routed;
    return json_response(201, Json::object());
  };
  install();
  // A different port, a host that only begins with the right name, another local application's
  // origin and the origin "null" all count as foreign and get 403. Data without a content type
  // gets 415 like data of the wrong type. The blobs path on the devices scheme shows that binary
  // data is not accepted there merely because the path names memory.
  const struct {
    const char* label;
    const char* url;
    HeaderList headers;
    const char* body;
    int status;
  } cases[] = {
      {"devices-tab-4", "http://devices.localhost/elvast/api/x", {{"Origin", "https://a.example"}}, "", 403},
      {"devices-tab-4", "http://devices.localhost/elvast/api/x", {{"Referer", "http://devices.localhost:81/"}}, "", 403},
      {"devices-tab-4", "http://devices.localhost/elvast/api/x", {{"Sec-Fetch-Site", "cross-site"}}, "", 403},
      {"devices-tab-4", "http://devices.localhost/x", {{"Origin", "http://devices.localhost.example"}}, "", 403},
      {"devices-tab-4", "http://devices.localhost/elvast/api/x", {{"Content-Type", "text/plain"}}, "{}", 415},
      {"devices-tab-4", "http://devices.localhost/elvast/api/x", {}, "{}", 415},
      {"devices-tab-4", "http://devices.localhost/elvast/api/memory/blobs", {{"Content-Type", "application/octet-stream"}},
       "x", 415},
      {"corvana-tab-2", "http://corvana.localhost/x", {{"Origin", "http://memory.localhost"}}, "", 403},
      {"corvana-tab-2", "http://corvana.localhost/x", {{"Content-Type", "multipart/form-data; boundary=a"}}, "{}", 415},
      {"memory-tab-3", "http://memory.localhost/x", {{"Origin", "null"}}, "", 403},
      {"memory-tab-3", "http://memory.localhost/elvast/api/memory/records", {{"Content-Type", "text/plain"}}, "{}", 415},
  };
  for (const auto& c : cases) {
    // Built by hand instead of through fetch, which would add a JSON content type and hide the 415
    // cases.
    shell::SchemeRequest request{.method = "POST", .url = c.url, .headers = c.headers, .body = c.body};
    auto answer = shell.fetch(c.label, std::move(request));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.url;
  }
  // Only the devices router counts, so this covers the devices cases; the others are judged by
  // their status, as their routers would have answered 200.
  EXPECT_EQ(routed, 0);

  // The counterparts that must pass: the JSON type is recognised despite capitals and a charset
  // parameter, and Memory's blobs path takes binary data even with a query behind it.
  const struct {
    const char* label;
    const char* url;
    HeaderList headers;
  } served[] = {
      {"devices-tab-4", "http://devices.localhost/elvast/api/x",
       {{"Content-Type", "Application/JSON; charset=utf-8"}, {"Origin", "http://devices.localhost"}}},
      {"memory-tab-3", "http://memory.localhost/elvast/api/memory/blobs?name=a",
       {{"Content-Type", "application/octet-stream"}, {"Sec-Fetch-Site", "same-origin"}}},
  };
  for (const auto& c : served) {
    shell::SchemeRequest request{.method = "POST", .url = c.url, .headers = c.headers, .body = "{}"};
    auto answer = shell.fetch(c.label, std::move(request));
    ASSERT_TRUE(answer);
    // A range rather than one status, because the devices router answers 201 here and the
    // fixture's memory router 200.
    EXPECT_LT(answer->status, 300) << c.url;
  }
  // One and not two: the second request went to the memory router, which does not touch the
  // counter.
  EXPECT_EQ(routed, 1);
}

}  // namespace
}  // namespace elvast
