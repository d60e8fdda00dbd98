// Requests a hostile page or a careless client can send, through the real
// scheme handlers and routers of a program started in test mode: each gets a
// 4xx sentence and leaves nothing behind in the stores.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_build.h"
#include "core/json_reader.h"
#include "core/temp_folder.h"
#include "hosted/test_tls_server.h"
#include "main/desktop_wiring.h"
#include "shell/fake_shell.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

const AppIdentity kHostileBeta{"com.example.elvast.beta", "1.2.3", "Elvast Beta"};

// Puts the real scheme handlers, over an App built in test mode, behind a fake shell, so a test
// sends a request as one labelled web view and reads the whole answer. What was stored is read
// back through GET requests to the same handlers, not from the stores themselves.
class HostileRequestsTest : public ::testing::Test {
 protected:
  // The variables are set before App is built, so whatever start-up looks up in them lies inside
  // the temporary folder; the last argument, 1, replaces a value the environment already has.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_ / "xdg").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (temp_ / "xdg-config").c_str(), 1);
    // An ofstream creates no folders, so the fixture folder must exist before the two files are
    // written. The granted folder exists so that grant_body() names a real one.
    fs::create_directories(temp_ / "fixture");
    fs::create_directories(temp_ / "granted");
    std::ofstream(temp_ / "fixture" / "cert.pem") << certificate_.pem();
    // The certificate is named relative to this file, next to which it was just written. The data
    // path is spliced in without JSON escaping, so the temporary path must hold no quote or
    // backslash.
    std::ofstream(temp_ / "fixture" / "fixture.json")
        << R"({"origin": "https://127.0.0.1:1", "content": "https://127.0.0.1:1/", "certificate": "cert.pem",)"
        << R"("sandboxRuntime": "fixture", "data": ")" << (temp_ / "data").string() << R"("})";
    auto app = build_app_with_steps(app_build_steps(), kHostileBeta, StartOptions{.test_folder = temp_ / "fixture"});
    ASSERT_TRUE(app) << app.error();
    app_ = *app;
    ASSERT_TRUE(shell_.create_window("main", {}));
    for (auto label : {"memory-tab-1", "devices-tab-1", "corvana-tab-1"}) {
      ASSERT_TRUE(shell_.create_webview("main", label, {}));
    }
    // The lambda holds its own reference to App, so App lives at least as long as the registered
    // handlers.
    register_scheme_handlers(shell_, [held = app_] { return local_services_of(*held); }, local_app_routers());
  }

  // A fetch that gives no answer is recorded as a failure, and the caller gets a default response,
  // so the rest of the test still runs.
  HttpResponse send(const std::string& label, const std::string& method, const std::string& url,
                    HeaderList headers = {}, std::string body = {}) {
    shell::SchemeRequest request{.method = method, .url = url, .headers = std::move(headers), .body = std::move(body)};
    auto answer = shell_.fetch(label, std::move(request));
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(HttpResponse{});
  }

  // An unreadable overview or a missing key gives null, which is not equal to an empty array, so a
  // failed read cannot pass for "no grants".
  Json grants() {
    auto host = send("devices-tab-1", "GET", "http://devices.localhost/elvast/api/compute/host");
    auto overview = read_json(host.body);
    EXPECT_TRUE(overview) << host.body;
    return overview ? (*overview)["grants"] : Json();
  }

  // A complete, acceptable grant, so a refusal of it must come from the request's headers or
  // route. The two program names stay a JSON array, because a braced list becomes an object only
  // when its elements are themselves pairs that start with a string.
  std::string grant_body() const {
    return Json{{"folder", (temp_ / "granted").string()}, {"programs", {"python", "claude"}}, {"apps", true}}.dump();
  }

  // Declared first and so destroyed last: the shell with its handlers and then App are released
  // before the folder that holds their files.
  TempFolder temp_;
  testing::TestCertificate certificate_;
  std::shared_ptr<App> app_;
  shell::FakeShell shell_;
};

// Gives "" when the body is not JSON, is not an object, or has no string under "error". The object
// check comes first because looking up a key in an array or a number throws.
std::string error_of(const HttpResponse& answer) {
  auto body = read_json(answer.body);
  return body && body->is_object() && (*body)["error"].is_string() ? (*body)["error"].get<std::string>() : "";
}

// A Devices tab led to a foreign page keeps its label; the label alone must
// not let that page grant itself this computer's folders and programs.
TEST_F(HostileRequestsTest, AForeignPageInAnApplicationTabStoresNothing) {
  const std::string grants_url = "http://devices.localhost/elvast/api/compute/host/grants";
  const HeaderList plain{{"Content-Type", "text/plain;charset=UTF-8"}};
  // The first row breaks both rules, a foreign origin and a plain text body, and expects 403, so
  // the origin is judged before the body's type. A sibling application's origin, memory.localhost,
  // counts as foreign to devices. The 415 rows carry no sign of origin: a browser lets a page send
  // plain text and form bodies to another origin without asking first, so the type alone must be
  // enough to refuse them.
  const struct {
    const char* label;
    std::string url;
    HeaderList headers;
    int status;
  } cases[] = {
      {"devices-tab-1", grants_url,
       {{"Content-Type", "text/plain;charset=UTF-8"}, {"Origin", "https://attacker.example"},
        {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"devices-tab-1", grants_url, {{"Content-Type", "application/json"}, {"Referer", "https://attacker.example/x"}}, 403},
      {"devices-tab-1", grants_url, {{"Content-Type", "application/json"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"devices-tab-1", grants_url, {{"Content-Type", "application/json"}, {"Origin", "http://memory.localhost"}}, 403},
      {"devices-tab-1", grants_url, plain, 415},
      {"devices-tab-1", grants_url, {}, 415},
      {"devices-tab-1", grants_url, {{"Content-Type", "application/x-www-form-urlencoded"}}, 415},
      {"devices-tab-1", "http://devices.localhost/elvast/api/compute/devices/computers", plain, 415},
      {"corvana-tab-1", "http://corvana.localhost/elvast/api/corvana/projects",
       {{"Content-Type", "application/json"}, {"Origin", "https://attacker.example"}}, 403},
      {"memory-tab-1", "http://memory.localhost/elvast/api/memory/records", plain, 415},
      {"memory-tab-1", "http://memory.localhost/elvast/api/memory/blobs?name=a.txt", plain, 415},
  };
  // Each route gets the same grant body, even those of memory and corvana, since the refusal has
  // to come before the body matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = send(c.label, "POST", c.url, c.headers, grant_body());
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_FALSE(error_of(answer).empty()) << answer.body;
  }
  EXPECT_EQ(grants(), Json::array());
  // The granted folder's path was in each body sent above, so finding it among the records would
  // mean a refused body had been kept.
  auto records = send("memory-tab-1", "GET", "http://memory.localhost/elvast/api/memory/records");
  EXPECT_EQ(records.body.find((temp_ / "granted").string()), std::string::npos);

  // The application's own page, asking the same with JSON, is served.
  auto own = send("devices-tab-1", "POST", grants_url,
                  {{"Content-Type", "application/json"}, {"Origin", "http://devices.localhost"},
                   {"Sec-Fetch-Site", "same-origin"}},
                  grant_body());
  // The counterpart to the refusals: the same body is accepted here, so it was the headers that
  // failed before, and the count of one shows that grants() does see a stored grant.
  EXPECT_EQ(own.status, 201) << own.body;
  EXPECT_EQ(grants().size(), 1u);
}

// Hostile or careless bodies, sent as the application's own page would send
// them: each gets a 4xx sentence and no store changes.
TEST_F(HostileRequestsTest, MalformedBodiesGetSentencesAndStoreNothing) {
  // With a JSON type and no origin headers a request passes the header checks, as the 201 below
  // shows, so the later refusals concern the body.
  const HeaderList json{{"Content-Type", "application/json"}};
  // The fork cases need a record that exists, or they could fail on the id instead of the body. It
  // is created before the snapshot and so belongs to the expected state.
  auto created = send("memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records", json,
                      R"({"type":"note","title":"Source"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string source = read_json(created.body).value()["id"];
  const std::string fork_url = "http://memory.localhost/elvast/api/memory/records/" + source + "/fork";

  // Joins the raw text of four listings, so an added, removed or altered entry in one of them
  // shows up as a difference.
  const auto stored = [&] {
    return send("memory-tab-1", "GET", "http://memory.localhost/elvast/api/memory/records?scope=all").body +
           send("memory-tab-1", "GET", "http://memory.localhost/elvast/api/memory/views").body +
           send("devices-tab-1", "GET", "http://devices.localhost/elvast/api/compute/host").body +
           send("corvana-tab-1", "GET", "http://corvana.localhost/elvast/api/corvana/projects").body;
  };
  const std::string before = stored();

  const std::string fork_refusal = "Fork from a point in the history, optionally with a new title.";
  const std::string describe = "Provide a record: type, title, text, fields, properties, tags, a place and optional children.";
  const struct {
    const char* label;
    std::string method;
    std::string url;
    std::string body;
    std::string sentence;  // "" where any sentence will do
  } cases[] = {
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records",
       R"({"type":"note","title":"a\u0000b"})", "A title cannot hold a NUL character."},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records",
       R"({"type":"note","title":"x","parentId":5})", describe},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records",
       R"({"type":"note","title":"x","parentId":["a"]})", describe},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/views",
       R"({"name":"v","layout":"table","scope":7})", "Views belong to home, all or one record."},
      {"memory-tab-1", "PUT", "http://memory.localhost/elvast/api/memory/choice", R"({"scope":5})",
       "Choose a view for a scope."},
      {"memory-tab-1", "PUT", "http://memory.localhost/elvast/api/memory/choice", R"(["home"])",
       "Choose a view for a scope."},
      {"memory-tab-1", "POST", fork_url, R"({"seq":0.5})", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"({"seq":1e308})", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"({"seq":18446744073709551616})", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"({"seq":[1]})", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"({"seq":"1"})", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"([])", fork_refusal},
      {"memory-tab-1", "POST", fork_url, R"("x")", fork_refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.body);
    auto answer = send(c.label, c.method, c.url, json, c.body);
    EXPECT_EQ(answer.status, 400) << answer.body;
    if (!c.sentence.empty()) {
      EXPECT_EQ(error_of(answer), c.sentence);
    }
  }

  // The same shapes to the JSON routes of every area.
  const struct {
    const char* label;
    const char* method;
    std::string url;
  } routes[] = {
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/records"},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/edges"},
      {"memory-tab-1", "POST", "http://memory.localhost/elvast/api/memory/views"},
      {"memory-tab-1", "PUT", "http://memory.localhost/elvast/api/memory/choice"},
      {"memory-tab-1", "POST", fork_url},
      {"devices-tab-1", "POST", "http://devices.localhost/elvast/api/compute/host/grants"},
      {"corvana-tab-1", "POST", "http://corvana.localhost/elvast/api/corvana/projects"},
  };
  // The first shape is a complete object, a NUL byte and a second object: a reader that stopped at
  // the NUL would accept the first half and store it. The byte is added as a one-character string
  // because a literal converted to std::string ends at its first NUL. The next three are valid
  // JSON but not objects, and the last is cut off.
  const std::string shapes[] = {
      std::string(R"({"type":"note","title":"x","name":"n"})") + std::string(1, '\0') + R"({"more":1})",
      "[]",
      R"("text")",
      "17",
      "{",
  };
  for (const auto& route : routes) {
    for (const std::string& body : shapes) {
      SCOPED_TRACE(route.url + " " + body);
      auto answer = send(route.label, route.method, route.url, json, body);
      // Which 4xx a route picks is left open; a 5xx would mean the handler broke on the body
      // instead of refusing it.
      EXPECT_GE(answer.status, 400) << answer.body;
      EXPECT_LT(answer.status, 500) << answer.body;
      EXPECT_FALSE(error_of(answer).empty()) << answer.body;
    }
  }
  // One comparison covers the 13 cases and the 7 × 5 = 35 pairs of route and shape, so a
  // difference here does not tell which request caused it.
  EXPECT_EQ(stored(), before);
}

}  // namespace
}  // namespace elvast
