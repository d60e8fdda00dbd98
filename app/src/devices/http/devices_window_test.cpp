// The Devices window as a tab asks it: the page, the API's routes and refusals.
#include "devices/http/devices_window.h"

#include <gtest/gtest.h>

#include <future>

#include "core/json_reader.h"
#include "devices/runs/run_store.h"
#include "devices/store/test_devices.h"
#include "threads/change_wait.h"

namespace elvast::devices {
namespace {

// Puts a context together by hand and calls serve_devices_request directly, so a test covers URL
// parsing, file lookup and routing in one call without a window.
class DevicesWindowTest : public testing::DevicesStoreTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because the lines below use the store_ and data_ it
    // provides.
    DevicesStoreTest::SetUp();
    context_.devices = store_;
    context_.runs = open_run_store(data_.path(), RunStoreLinks{store_, nullptr}).value();
    context_.session = Json{{"id", "account-1"}, {"local", true}};
    context_.project_folders = {data_.path() / "work"};
    // The lambda reads workspace_ anew at each call, so a test changes the workspace state by
    // assigning the member, with no need to rebuild the context.
    context_.workspace_status = [this] { return workspace_; };
  }
  // Takes the path with its query and adds the scheme and host that parse_url needs. The uri
  // string is a local because the request only holds a view of it.
  HttpResponse ask(std::string_view method, std::string_view path, std::string_view body = "", HeaderList headers = {}) {
    const std::string uri = "devices://localhost" + std::string(path);
    return serve_devices_request(context_, {method, uri, body, std::move(headers)});
  }
  std::string error(const HttpResponse& response) { return read_json(response.body).value()["error"]; }
  Json json(const HttpResponse& response) { return read_json(response.body).value(); }

  DevicesContext context_;
  Json workspace_ = Json{{"status", "waiting"}};
};

TEST_F(DevicesWindowTest, ServesThePageWithItsPolicyOnlyOnGet) {
  // The three spellings reach the same page: the query is not part of the compared path, and /a/..
  // is resolved away before the comparison.
  for (const char* path : {"/", "/index.html?x=1", "/a/../index.html"}) {
    auto page = ask("GET", path);
    EXPECT_EQ(page.status, 200) << path;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string_view::npos);
    EXPECT_NE(page.body.find("<main id=\"app-host\"></main>"), std::string::npos);
  }
  // Other methods skip the page and fall through to the API router. Its refusal is JSON that must
  // not be stored, and it carries no page policy.
  for (const char* method : {"HEAD", "POST"}) {
    auto answer = ask(method, "/");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(error(answer), "Devices on this computer does not serve that address.");
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.header("Content-Security-Policy"), "");
  }
}

TEST_F(DevicesWindowTest, RoutesByAreaAndRefusesWhatItDoesNotServe) {
  EXPECT_EQ(json(ask("GET", "/elvast/api/session"))["id"], "account-1");
  // Extra slashes at the end do not keep the address from reaching the devices overview.
  EXPECT_EQ(ask("GET", "/elvast/api/compute/devices//").status, 200);
  // The text runsabc is answered by the runs area, with its own message about an unknown run,
  // while hosts in the table below gets the general refusal. The two areas are therefore matched
  // differently, and this pins that down.
  EXPECT_EQ(ask("GET", "/elvast/api/compute/runsabc").status, 404);
  EXPECT_EQ(error(ask("GET", "/elvast/api/compute/runsabc")), "That run is not on this computer.");
  const std::string fixed = "The fixed environment check runs on the workspace computer, not on this computer.";
  const std::string not_served = "Devices on this computer does not serve that address.";
  const struct {
    const char* method;
    const char* path;
    int status;
    std::string message;
  } refusals[] = {
      {"GET", "/elvast/api/compute/hosts", 404, not_served},
      {"GET", "/elvast/api/compute/checks", 404, fixed},
      {"POST", "/elvast/api/compute", 404, fixed},
      {"GET", "/elvast/api/compute/workspaces/x/diagnostics", 404, fixed},
      {"POST", "/elvast/api/session", 404, not_served},
      {"PUT", "/elvast/api/compute/runs", 404, not_served},
      {"HEAD", "/elvast/api/compute/host", 404, not_served},
      {"POST", "/elvast/api/compute/devices/pair", 503,
       "Nearby discovery is not available on this computer yet. Keeping or connecting a computer never permits it to "
       "run anything."},
      {"POST", "/elvast/api/compute/devices/pairing/x/y", 404, not_served},
      {"GET", "/elvast/api/compute/runs/x/output?wait=-5", 400, "Give wait as a number."},
      {"GET", "/elvast/api/compute/runs/x/output?wait=5s", 400, "Give wait as a number."},
      {"GET", "/elvast/api/compute/runs/x/output?after=1&after=2", 400, "Send after once."},
      {"POST", "/elvast/api/compute/runs/x/cancel", 404, "That run is not on this computer."},
      {"GET", "/elvast/compute/0.2.0/app.js/", 404, not_served},
      {"GET", "/Local/devices.js", 404, not_served},
  };
  // Status and message are both compared, since many rows share the status 404 and only the
  // message tells which part of the router refused.
  for (const auto& r : refusals) {
    auto answer = ask(r.method, r.path);
    EXPECT_EQ(answer.status, r.status) << r.method << " " << r.path;
    EXPECT_EQ(error(answer), r.message) << r.method << " " << r.path;
  }
  // A broken body fails while it is read. An empty one passes that step and is refused only for
  // the first choice it lacks, the execution target.
  EXPECT_EQ(error(ask("POST", "/elvast/api/compute/runs", "{")), "The request body is not JSON.");
  EXPECT_EQ(error(ask("POST", "/elvast/api/compute/runs", "")), "Choose an execution target.");
}

TEST_F(DevicesWindowTest, OverviewTilesFollowTheWorkspaceState) {
  auto services = json(ask("GET", "/elvast/api/compute/devices"))["services"];
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0]["action"], "open-workspace");
  workspace_ = Json{{"status", "connected"}, {"account", {{"email", "a@b"}}}};
  services = json(ask("GET", "/elvast/api/compute/devices"))["services"];
  EXPECT_EQ(services[0]["action"], "open-workspace-devices");
  EXPECT_EQ(services[0]["account"]["email"], "a@b");
  // A status that is not a string must not break the overview; the tile falls back to not-open.
  workspace_ = Json{{"status", 3}};
  EXPECT_EQ(json(ask("GET", "/elvast/api/compute/devices"))["services"][0]["status"], "not-open");
  auto host = json(ask("GET", "/elvast/api/compute/host"));
  EXPECT_EQ(host["projectFolders"], Json::array({(data_.path() / "work").string()}));
}

// A second Devices window follows the first through a look for changes of
// the overview: the look is answered 304 while nothing changed (reading the
// overview writes nothing, or every look would find a change), is held while
// it prefers to wait, and is answered with the new overview once another
// window kept a computer; the program's end answers a held look at once.
TEST_F(DevicesWindowTest, ALookAtTheOverviewIsHeldUntilItChanges) {
  const std::string overview = "/elvast/api/compute/devices";
  // The tag is the ETag of an earlier answer, and wait is the number of seconds the look may be
  // held. A wait of 0 asks for an answer at once.
  auto look = [&](const std::string& tag, const std::string& wait) {
    return ask("GET", overview, "", {{"If-None-Match", tag}, {"Prefer", "wait=" + wait}});
  };
  auto first = ask("GET", overview);
  ASSERT_EQ(first.status, 200);
  const std::string tag(first.header("ETag"));
  ASSERT_FALSE(tag.empty());
  auto unchanged = look(tag, "0");
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  EXPECT_EQ(unchanged.header("ETag"), tag);

  // Counts the sleeps expected on the test clock so far. Waiting for the next one proves that the
  // look in the other thread has found nothing new and is being held, so the change that follows
  // cannot come too early.
  int sleeps = 0;
  auto held = std::async(std::launch::async, [&] { return look(tag, "60"); });
  ASSERT_TRUE(clock_.wait_for_sleeps(++sleeps));
  ASSERT_EQ(ask("POST", overview + "/computers", R"({"name":"Workshop Pi","kind":"computer"})").status, 201);
  // The 50 milliseconds are real time while the test clock stands still. The kept computer alone
  // does not wake the held look; it notices the change at its next turn.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Moving the clock by one interval lets the held look compare again, long before its 60 seconds
  // are over.
  clock_.advance(kChangeLookEvery);
  auto changed = held.get();
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(json(changed)["computers"][0]["name"], "Workshop Pi");
  const std::string after(changed.header("ETag"));
  EXPECT_NE(after, tag);
  // The tag sent with the changed answer is already the current one, so following it does not
  // report the same change twice.
  EXPECT_EQ(look(after, "0").status, 304);

  auto at_the_end = std::async(std::launch::async, [&] { return look(after, "60"); });
  ASSERT_TRUE(clock_.wait_for_sleeps(++sleeps));
  // The clock is not moved here, so only the stop request can end the look. Nothing changed
  // meanwhile, which is why the answer is 304 and not a new overview.
  context_.ending.request_stop();
  EXPECT_EQ(at_the_end.get().status, 304);
}

// The body is checked before the sandbox is looked up: with the unknown id abc, a field gives the
// message about fields, while null counts as no fields and gets as far as the 404.
TEST_F(DevicesWindowTest, SandboxActionsTakeNoFields) {
  EXPECT_EQ(error(ask("POST", "/elvast/api/compute/environments/abc/stop", R"({"a":1})")), "This action takes no fields.");
  EXPECT_EQ(ask("POST", "/elvast/api/compute/environments/abc/stop", "null").status, 404);
}

}  // namespace
}  // namespace elvast::devices
