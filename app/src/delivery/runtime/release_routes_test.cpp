/*
 * Drives serve_release_request and answered_from_kept_file with hand-built requests over in-memory
 * storage and data, without a socket. The request helper builds one that passes the address and
 * key checks, and write adds the headers a change needs; tests then drop or alter a header to see
 * which check answers. Several refusals share a status, so the body text is often what tells them
 * apart. The settings hold the cache of checked files for the length of a test, so the order of
 * serving and altering files matters.
 */
#include "delivery/runtime/release_routes.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/http_headers.h"
#include "delivery/runtime/test_release_sources.h"
#include "delivery/runtime/verification_page.h"

namespace elvast::delivery {
namespace {

// Has to agree with the 4100 written out in the host and origin headers below, because the server
// builds the address it expects from the request's port.
constexpr std::uint16_t kPort = 4100;

class ReleaseRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.release_id = "rel_1";
    settings_.name = "Timer";
    settings_.release_storage = storage_;
    settings_.app_data = data_;
    settings_.data_branch_id = data_->add_branch("p1");
    // a..b.js really is in the release, so its 404 further down comes from the two dots and not
    // from a missing file.
    settings_.files = storage_->add_files("index.html", {{"index.html", "<p>entry</p>"},
                                                         {"sub/index.html", "<p>sub</p>"},
                                                         {"a..b.js", "x"},
                                                         {"app.js", "let a;"},
                                                         {"elvast/checks/a.js", "export default () => {}"}});
  }

  ReleaseRequest request(std::string method, std::string path, std::string body = "") const {
    ReleaseRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.port = kPort;
    r.headers["host"] = "127.0.0.1:4100";
    // Sent with every request, also for plain files; tests about a missing key erase it again.
    r.headers[std::string(kReleaseKeyHeader)] = settings_.access_key;
    return r;
  }
  // The default body is an empty JSON object, not an empty string, which matters for DELETE: only
  // without a body may it omit the content type.
  ReleaseRequest write(std::string method, std::string path, std::string body = "{}") const {
    ReleaseRequest r = request(std::move(method), std::move(path), std::move(body));
    r.headers["origin"] = "http://127.0.0.1:4100";
    r.headers["content-type"] = "application/json; charset=utf-8";
    return r;
  }
  ReleaseResponse serve(const ReleaseRequest& r) const { return serve_release_request(settings_, r); }

  std::shared_ptr<testing::MemoryReleaseStorage> storage_ = std::make_shared<testing::MemoryReleaseStorage>();
  std::shared_ptr<testing::MemoryAppData> data_ = std::make_shared<testing::MemoryAppData>();
  ReleaseServerSettings settings_;
};

TEST_F(ReleaseRoutesTest, FilesAreFoundByTheirCandidates) {
  struct Case {
    const char* path;
    std::uint16_t status;
    const char* body;
  };
  // /sub tries "sub", which is not listed, and then "sub/index.html". /index.html/ tries
  // "index.html/" and "index.html/index.html", and neither is listed, so a slash added to a file
  // name does not find the file.
  for (const Case& c : std::vector<Case>{{"/", 200, "<p>entry</p>"},
                                         {"/sub", 200, "<p>sub</p>"},
                                         {"/sub/", 200, "<p>sub</p>"},
                                         {"/index.html/", 404, "Not in this release."},
                                         {"/a..b.js", 404, "Not in this release."},
                                         {"/sub/../app.js", 404, "Not in this release."},
                                         {"/missing", 404, "Not in this release."}}) {
    ReleaseResponse answer = serve(request("GET", c.path));
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
  ReleaseResponse script = serve(request("GET", "/app.js"));
  EXPECT_EQ(script.content_type, "text/javascript; charset=utf-8");
  // Only .html and .htm files carry the page policy; a script is sent without one.
  EXPECT_FALSE(script.content_security_policy);
  EXPECT_EQ(serve(request("GET", "/")).content_security_policy, std::string(kReleasePagePolicy));
  EXPECT_EQ(serve(request("GET", "/missing")).content_type, "text/plain; charset=utf-8");
}

// Only an answer that reads no store is at hand: the thread at the
// listener sends it before it accepts again.
TEST_F(ReleaseRoutesTest, OnlyKeptFilesAndMissingPathsAreAnsweredAtHand) {
  EXPECT_FALSE(answered_from_kept_file(settings_, request("GET", "/sub/"))) << "not checked yet";
  // Called for its side effect: it keeps sub/index.html. The cache goes by release path, not by
  // address or method, so HEAD /sub below profits from it too.
  serve(request("GET", "/sub/"));
  // A missing or dotted path is at hand because its 404 needs no store. app.js is listed but was
  // never served, and the /elvast/ paths and the POST are false whatever the cache holds.
  for (const auto& [method, path, at_hand] : std::vector<std::tuple<const char*, const char*, bool>>{
           {"GET", "/sub/", true},
           {"HEAD", "/sub", true},
           {"GET", "/app.js", false},
           {"GET", "/missing", true},
           {"GET", "/sub/../app.js", true},
           {"GET", "/elvast/runtime", false},
           {"GET", "/elvast/data/notes", false},
           {"POST", "/sub/", false}}) {
    EXPECT_EQ(answered_from_kept_file(settings_, request(method, path)), at_hand) << method << " " << path;
  }
}

TEST_F(ReleaseRoutesTest, AnAlteredStoredFileIsAnsweredWithTheStoresError) {
  // The storage is told which file to alter by its content, so this text must match that of app.js
  // in SetUp.
  storage_->corrupt("let a;");
  ReleaseResponse answer = serve(request("GET", "/app.js"));
  // Nothing has kept app.js yet, so this request reads the store, and the store's error is passed
  // on instead of a 404.
  EXPECT_EQ(answer.status, 409);
  EXPECT_EQ(answer.body,
            R"({"error":"Release content changed or is unsafe. Package and verify it again.","status":409})");
}

TEST_F(ReleaseRoutesTest, AFileCheckedOnceIsServedAsCheckedWhileAnotherServerChecksItAgain) {
  // This has to come before the alteration: it fills the cache, and in the other order the first
  // request would already get the 409.
  EXPECT_EQ(serve(request("GET", "/app.js")).body, "let a;");
  storage_->corrupt("let a;");
  // The server answers the copy it checked, never the altered store.
  const ReleaseResponse again = serve(request("GET", "/app.js"));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, "let a;");
  // A server opened afterwards has checked nothing yet and finds the change.
  ReleaseServerSettings reopened = settings_;
  // Copying the settings copies the pointer to the same cache, so without a new one the reopened
  // server would still answer the kept copy.
  reopened.verified_files = std::make_shared<VerifiedFiles>();
  EXPECT_EQ(serve_release_request(reopened, request("GET", "/app.js")).status, 409);
}

TEST_F(ReleaseRoutesTest, OnlyTheOwnAddressAndTheOwnPageGetThrough) {
  ReleaseRequest localhost = request("GET", "/");
  // The host is compared as text, so another name for the same machine is refused even with the
  // right port.
  localhost.headers["host"] = "localhost:4100";
  ReleaseRequest no_host = request("GET", "/");
  no_host.headers.erase("host");
  for (const ReleaseRequest& r : {localhost, no_host}) {
    EXPECT_EQ(serve(r).body, R"({"error":"This runtime accepts only its local address.","status":403})");
  }
  ReleaseRequest cross = write("POST", "/elvast/data/notes");
  // The origin is still the right one here, so the 403 comes from this header alone.
  cross.headers["sec-fetch-site"] = "cross-site";
  EXPECT_EQ(serve(cross).status, 403);
  ReleaseRequest no_origin = write("POST", "/elvast/data/notes");
  no_origin.headers.erase("origin");
  EXPECT_EQ(serve(no_origin).body, R"({"error":"Change data from this release's own page.","status":403})");
  ReleaseRequest text = write("POST", "/elvast/data/notes");
  text.headers["content-type"] = "text/plain";
  EXPECT_EQ(serve(text).body, R"({"error":"Send changes as JSON.","status":415})");
  // With no body the content type is not asked for, so the request gets through to the data API,
  // whose 404 shows that it passed the earlier checks.
  ReleaseRequest bare_delete = write("DELETE", "/elvast/data/notes/a", "");
  bare_delete.headers.erase("content-type");
  EXPECT_EQ(serve(bare_delete).body,  // the data API's own answer
            R"({"error":"That record is not in this collection.","status":404})");
  // The same deletion with a body stops at the content type, before the record is looked for.
  ReleaseRequest body_delete = write("DELETE", "/elvast/data/notes/a", "{}");
  body_delete.headers.erase("content-type");
  EXPECT_EQ(serve(body_delete).status, 415);
  ReleaseRequest same = write("POST", "/elvast/data/notes");
  same.headers["sec-fetch-site"] = "same-origin";
  EXPECT_EQ(serve(same).status, 201);
}

// A program on this computer can send any Origin it likes; without the
// server's own key its requests reach no data, while the release's files
// and its description stay open to any request at the own address.
TEST_F(ReleaseRoutesTest, TheDataAnswersOnlyRequestsWithTheServersKey) {
  // Default settings already come with a key, and this object serves only to supply another
  // server's.
  ReleaseServerSettings other;
  const std::string refusal = R"({"error":"Only Elvast's own views reach this release's data.","status":403})";
  struct Case {
    const char* what;
    std::optional<std::string> key;
  };
  const std::string& key = settings_.access_key;
  std::string changed_last = key;
  // A final 0 becomes 1 and any other digit becomes 0, so the length stays and the text surely
  // differs. Only the byte comparison can refuse this key.
  changed_last.back() = changed_last.back() == '0' ? '1' : '0';
  for (const Case& c : std::vector<Case>{{"no key", std::nullopt},
                                         {"an empty key", ""},
                                         {"another server's key", other.access_key},
                                         {"the key cut short", key.substr(0, key.size() - 1)},
                                         {"the key and more", key + "0"},
                                         {"the key with its last digit changed", changed_last}}) {
    // Each pass works on its own copy of the request, so header changes do not carry over to the
    // next.
    for (ReleaseRequest r : {request("GET", "/elvast/data/"), request("GET", "/elvast/data/notes"),
                             write("POST", "/elvast/data/notes"), write("PUT", "/elvast/data/notes/a"),
                             write("DELETE", "/elvast/data/notes/a", "")}) {
      if (c.key) r.headers[std::string(kReleaseKeyHeader)] = *c.key;
      else r.headers.erase(std::string(kReleaseKeyHeader));
      // With origin and fetch site both right, the writes pass the same-page check, which also
      // answers 403; comparing the body shows that the key check refused them.
      r.headers["sec-fetch-site"] = "same-origin";
      const ReleaseResponse answer = serve(r);
      EXPECT_EQ(answer.status, 403) << c.what << ": " << r.method << " " << r.path;
      EXPECT_EQ(answer.body, refusal) << c.what << ": " << r.method << " " << r.path;
    }
  }
  // Counted in the store itself, so a write made behind a refusal would show up.
  EXPECT_EQ(data_->branch(settings_.data_branch_id).records.size(), 0u) << "nothing was written";
  ReleaseRequest page = request("GET", "/");
  page.headers.erase(std::string(kReleaseKeyHeader));
  EXPECT_EQ(serve(page).status, 200);
  ReleaseRequest runtime = request("GET", "/elvast/runtime");
  runtime.headers.erase(std::string(kReleaseKeyHeader));
  EXPECT_EQ(serve(runtime).status, 200);
  // The description is open to requests without the key, so the key must not appear in it.
  EXPECT_EQ(serve(runtime).body.view().find(key), std::string::npos) << "no answer hands the key out";
  // Each server has a key of its own.
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(other.access_key, key);
}

TEST_F(ReleaseRoutesTest, OtherMethodsAndSpecialPaths) {
  // Built with write because a POST without an origin would stop at 403 and never reach the 405.
  ReleaseResponse post = serve(write("POST", "/"));
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, R"({"error":"This release serves files; its data is under /elvast/data/."})");
  // Without the closing slash this is no data address: GET looks for a release file of that name,
  // and POST meets the general 405.
  EXPECT_EQ(serve(request("GET", "/elvast/data")).status, 404);
  EXPECT_EQ(serve(write("POST", "/elvast/data")).status, 405);
  // Compared as text, so the order of the members counts as well as their values.
  EXPECT_EQ(serve(request("GET", "/elvast/runtime")).body,
            R"({"dataBranchId":")" + settings_.data_branch_id +
                R"(","entry":"index.html","name":"Timer","releaseId":"rel_1","verification":false})");
  // While verification is off, both addresses are looked up as release files, and the release
  // holds none by these names.
  EXPECT_EQ(serve(request("GET", "/elvast/verify")).status, 404);
  EXPECT_EQ(serve(request("GET", "/elvast/verify/checks")).status, 404);

  // The settings are read anew for each request, so the flag opens the same two addresses in
  // mid-test.
  settings_.verification = true;
  ReleaseResponse page = serve(request("GET", "/elvast/verify"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_security_policy, std::string(kVerificationPagePolicy));
  // The limit stands in the page's script as text and must equal the timeoutMs that the check list
  // reports below.
  EXPECT_NE(page.body.view().find("const LIMIT = 20000;"), std::string::npos);
  EXPECT_EQ(serve(request("GET", "/elvast/verify/checks")).body,
            R"({"checks":["elvast/checks/a.js"],"timeoutMs":20000})");
}

TEST(JsonContentType, ComparesTheMediaTypeOnly) {
  // Parameters, surrounding blanks and letter case do not count, but the type must match whole:
  // application/json-patch+json merely begins the same way.
  EXPECT_TRUE(is_json_content_type("application/json; charset=utf-8"));
  EXPECT_TRUE(is_json_content_type(" APPLICATION/JSON "));
  EXPECT_FALSE(is_json_content_type("application/json-patch+json"));
  EXPECT_FALSE(is_json_content_type("text/json"));
}

TEST(CheckFiles, AreTheScriptsDirectlyUnderTheChecksFolder) {
  ReleaseServerSettings settings;
  for (const char* path : {"elvast/checks/a.js", "elvast/checks/lib/a.js", "elvast/checks/a.JS", "elvast/checks/.js",
                           "elvast/checks/b.mjs", "checks/c.js"}) {
    settings.files.files[path] = FileFingerprint{};
  }
  // lib/a.js lies a level too deep, a.JS and b.mjs have other endings, and c.js is in another
  // folder. A bare .js counts as a script and sorts first, because a dot comes before a letter.
  EXPECT_EQ(list_check_files(settings), (std::vector<std::string>{"elvast/checks/.js", "elvast/checks/a.js"}));
}

}  // namespace
}  // namespace elvast::delivery
