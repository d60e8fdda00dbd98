#include "memory/http/memory_api.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "core/json_reader.h"
#include "memory/http/memory_window.h"
#include "memory/project_notes/notes_model.h"
#include "memory/project_notes/notes_rebuild.h"
#include "memory/store/change_tag.h"
#include "memory/store/store_test_fixture.h"
#include "threads/change_wait.h"
#include "threads/clock.h"

namespace elvast::memory {
namespace {

// Memory sync as the routes see it: each call is noted and answered.
class NotingSync : public MemorySyncApi {
 public:
  std::vector<std::string> calls;
  // Guards the tag, which a held look reads on its own thread while the test changes it. `calls`
  // has no lock, so read it only when no request is running.
  std::mutex tag_lock;
  std::string tag = "first";
  std::expected<Json, ApiError> status() override { return note("status"); }
  std::expected<std::string, ApiError> status_tag() override {
    std::lock_guard held(tag_lock);
    return tag;
  }
  void change_tag(std::string next) {
    std::lock_guard held(tag_lock);
    tag = std::move(next);
  }
  std::expected<Json, ApiError> list_workspace_folders() override { return note("preview"); }
  std::expected<Json, ApiError> connect(const Json& request) override { return note("connect " + request.dump()); }
  std::expected<Json, ApiError> start() override { return note("start"); }
  std::expected<Json, ApiError> disconnect() override { return note("disconnect"); }
  std::expected<Json, ApiError> resolve_conflict(std::string_view id, const Json& request) override {
    return note("resolve " + std::string(id) + " " + request.dump());
  }

 private:
  // Echoes the call in its answer, so a test sees both which method a route chose and the
  // arguments it passed.
  std::expected<Json, ApiError> note(std::string call) {
    calls.push_back(call);
    return Json{{"call", call}};
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives each test a store, a sync service and a local account. The members are open to change, and
// a request sees whatever services_ holds when it is made.
class MemoryApiTest : public StoreTest {
 protected:
  void SetUp() override {
    // The base goes first, because store_ comes from it and is handed to the services below.
    StoreTest::SetUp();
    services_.local_account = {{"id", "me"},      {"email", nullptr},
                               {"displayName", "Ada"}, {"local", true},
                               {"workspace", {{"name", "This computer"}}}};
    services_.store = store_;
    services_.sync = sync_;
  }

  // Makes one request and waits for its answer, so a look that is held blocks the calling thread.
  // The path is joined to the host as it stands, which means a test writes its own escapes.
  HttpResponse ask(std::string method, std::string path, std::string body = {}, Headers headers = {}) {
    shell::SchemeRequest request;
    request.method = std::move(method);
    request.url = "http://memory.localhost" + path;
    request.body = std::move(body);
    request.headers = std::move(headers);
    return serve_memory_request(services_, request);
  }

  // A body that is not JSON becomes the text "unreadable", so a comparison fails visibly instead
  // of the test breaking off.
  static Json json_of(const HttpResponse& answer) { return read_json(answer.body).value_or(Json("unreadable")); }
  static Json error(std::string_view message) { return Json{{"error", message}}; }

  // A new note; answers its id and revision.
  std::pair<std::string, std::string> note(std::string_view title) {
    auto created = json_of(ask("POST", "/elvast/api/memory/records", Json{{"title", title}}.dump()));
    return {created["id"], created["revision"]};
  }

  MemoryServices services_;
  std::shared_ptr<NotingSync> sync_ = std::make_shared<NotingSync>();
};

TEST_F(MemoryApiTest, SessionIsThePersonWithTheStorageInUse) {
  auto answer = ask("GET", "/elvast/api/session");
  ASSERT_EQ(answer.status, 200);
  Json session = json_of(answer);
  EXPECT_EQ(session["displayName"], "Ada");
  EXPECT_EQ(session["storage"]["backend"], "this-computer");
  EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
  // The session answers to GET at its exact path alone: another method and a trailing slash get
  // the same refusal as an unknown address.
  for (auto [method, path] : {std::pair{"POST", "/elvast/api/session"}, std::pair{"GET", "/elvast/api/session/"},
                              std::pair{"GET", "/elvast/api/other"}}) {
    auto refused = ask(method, path);
    EXPECT_EQ(refused.status, 404) << method << path;
    EXPECT_EQ(json_of(refused), error("Memory on this computer does not serve that address.")) << path;
  }
}

TEST_F(MemoryApiTest, RecordAnswersCarryTheRevisionAsETag) {
  auto created = ask("POST", "/elvast/api/memory/records", R"({"title":"Plan"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = json_of(created)["id"];
  const std::string revision = json_of(created)["revision"];
  EXPECT_EQ(created.header("ETag"), "\"" + revision + "\"");
  EXPECT_EQ(created.header("Cache-Control"), "no-store");
  EXPECT_EQ(created.header("X-Content-Type-Options"), "nosniff");

  // The id may come with escapes; they are decoded before the lookup.
  std::string escaped = "%" + fmt::format("{:02X}", id[0]) + id.substr(1);
  auto read = ask("GET", "/elvast/api/memory/records/" + escaped);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.header("ETag"), "\"" + revision + "\"");
  EXPECT_EQ(json_of(read)["title"], "Plan");
}

// The page's periodic look sends the tag of the listing it shows: nothing
// changed answers 304 with no body; a change by this program, or by another
// process on the same file (the background runner), answers the listing again.
TEST_F(MemoryApiTest, AListingAskedWithItsOwnTagIsUnchangedUntilTheStoreChanges) {
  const std::string list = "/elvast/api/memory/records?scope=home";
  // The listing needs content before its tag is taken, so that the later rename has a record to
  // hit.
  note("First");
  auto first = ask("GET", list);
  ASSERT_EQ(first.status, 200);
  const std::string tag(first.header("ETag"));
  ASSERT_FALSE(tag.empty());
  auto look = [&](const std::string& sent) { return ask("GET", list, {}, {{"If-None-Match", sent}}); };

  auto unchanged = look(tag);
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  EXPECT_EQ(unchanged.header("ETag"), tag);
  // A tag the store never gave is simply out of date and brings the full listing, not an error.
  EXPECT_EQ(look("\"another\"").status, 200);

  // A write through the API must move the tag, and the new tag must then hold in its turn.
  note("Second");
  auto after_own_write = look(tag);
  ASSERT_EQ(after_own_write.status, 200);
  EXPECT_EQ(json_of(after_own_write)["records"].size(), 2u);
  const std::string tag_after_own(after_own_write.header("ETag"));
  EXPECT_NE(tag_after_own, tag);
  EXPECT_EQ(look(tag_after_own).status, 304);

  {
    // A second connection to the same database file stands for the other process. The store object
    // is not told of this write and has to notice it by itself.
    auto other = DbConnection::open(data_ / "memory" / "memory.sqlite");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("UPDATE memory_records SET title = 'Renamed elsewhere' WHERE title = 'First'"));
  }
  auto after_other_write = look(tag_after_own);
  ASSERT_EQ(after_other_write.status, 200);
  EXPECT_NE(after_other_write.body.find("Renamed elsewhere"), std::string::npos);

  // The store opened anew counts its changes from nothing again, yet never
  // answers a tag of the store before it as current.
  const std::string current(after_other_write.header("ETag"));
  auto reopened = open_memory_store(data_ / "memory", "me");
  ASSERT_TRUE(reopened);
  services_.store = *reopened;
  // The reopened store holds the same records, yet the old tag must bring the listing again.
  // Answering 304 here would mean that tags can repeat across openings.
  EXPECT_EQ(look(current).status, 200);
}

// A look that prefers to wait is held while nothing changes: another
// process's commit is answered at the next look at the store, a wait that
// passed is answered 304, the longest wait is five minutes whatever the page
// asks, and the program's end answers every held look at once.
TEST_F(MemoryApiTest, ALookThatPrefersToWaitIsAnsweredOnceTheStoreChanges) {
  // Time passes only when the test calls advance, so waits of minutes finish at once and end at an
  // exact second.
  ManualClock clock;
  services_.clock = &clock;
  const std::string list = "/elvast/api/memory/records?scope=home";
  note("First");
  auto first = ask("GET", list);
  ASSERT_EQ(first.status, 200);
  // Counts the sleeps since the clock was made. wait_for_sleeps takes this running total, so each
  // further sleep a test expects must be added here.
  int sleeps = 0;
  // Sends a held look and waits until it sleeps between two looks at the store.
  auto held = [&](const std::string& tag, std::string wait) {
    // Runs on its own thread because ask returns only when the look is answered. The tag and the
    // wait are captured by value, since they are parameters that are gone once this lambda
    // returns.
    auto answer = std::async(std::launch::async, [this, list, tag, wait] {
      return ask("GET", list, {}, {{"If-None-Match", tag}, {"Prefer", "wait=" + wait}});
    });
    // Without this wait the test could write or move the clock before the look sleeps, and the
    // look would be answered by another path than the one tested.
    EXPECT_TRUE(clock.wait_for_sleeps(++sleeps));
    return answer;
  };
  auto still_held = [](std::future<HttpResponse>& answer) {
    // Fifty real milliseconds, since the manual clock says nothing about whether the other thread
    // has answered. An early answer fails the check.
    return answer.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
  };

  auto changed = held(std::string(first.header("ETag")), "60");
  {
    auto other = DbConnection::open(data_ / "memory" / "memory.sqlite");
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("UPDATE memory_records SET title = 'Renamed elsewhere' WHERE title = 'First'"));
  }
  EXPECT_TRUE(still_held(changed)) << "a commit elsewhere wakes nothing until the next look";
  // One interval is enough: the look wakes, reads the store again and finds the rename.
  clock.advance(kChangeLookEvery);
  auto seen = changed.get();
  ASSERT_EQ(seen.status, 200);
  EXPECT_NE(seen.body.find("Renamed elsewhere"), std::string::npos);
  const std::string tag(seen.header("ETag"));

  // The page asks for 100000 seconds, far beyond the limit of 300.
  auto capped = held(tag, "100000");
  clock.advance(std::chrono::seconds(299));
  // The 299 seconds wake the look, which finds nothing new and sleeps again. Only after that
  // second sleep may the last second be added, which brings the wait to exactly 300.
  EXPECT_TRUE(clock.wait_for_sleeps(++sleeps));
  EXPECT_TRUE(still_held(capped));
  clock.advance(std::chrono::seconds(1));
  auto unchanged = capped.get();
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.header("ETag"), tag);

  auto at_the_end = held(tag, "60");
  // The clock stands still here, so only the stop can have ended the wait. It comes after the
  // other held looks because a requested stop stays requested, and later looks would no longer be
  // held.
  services_.ending.request_stop();
  EXPECT_EQ(at_the_end.get().status, 304);
  // A look that prefers no wait is answered at once, as one that says none.
  EXPECT_EQ(ask("GET", list, {}, {{"If-None-Match", tag}, {"Prefer", "wait=0"}}).status, 304);
}

// Tells apart two refusals: a revision that does not match is stale, while one that is absent or
// unusable counts as never sent.
TEST_F(MemoryApiTest, WritesPassTheIfMatchRevisionWithoutItsQuotes) {
  auto [id, revision] = note("Draft");
  const std::string path = "/elvast/api/memory/records/" + id;
  const Json stale = error("This record changed. Read it again before saving.");
  const Json missing = error("Read the record before changing it, and send its revision.");
  EXPECT_EQ(json_of(ask("PATCH", path, R"({"title":"x"})", {{"If-Match", "\"other\""}})), stale);
  // Two quotes with nothing between them count as no revision.
  EXPECT_EQ(json_of(ask("PATCH", path, R"({"title":"x"})", {{"If-Match", "\"\""}})), missing);
  // The right revision followed by bytes outside ASCII is not trimmed to fit; the header counts as
  // missing.
  EXPECT_EQ(json_of(ask("PATCH", path, R"({"title":"x"})", {{"If-Match", "\"" + revision + "\xc3\xa9\""}})), missing);
  EXPECT_EQ(json_of(ask("DELETE", path)), missing);

  // The header name is matched regardless of case.
  auto changed = ask("PUT", path, R"({"title":"Final"})", {{"if-match", "\"" + revision + "\""}});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(json_of(changed)["title"], "Final");
  // A revision without quotes is accepted as well. It must be the one from the last change, since
  // that change replaced the earlier revision.
  auto deleted = ask("DELETE", path, "", {{"If-Match", json_of(changed)["revision"]}});
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  // Restoring takes no details: an object with a member is refused, a body of null is accepted.
  EXPECT_EQ(ask("POST", path + "/restore", R"({"a":1})").status, 400);
  EXPECT_EQ(ask("POST", path + "/restore", "null").status, 200);
}

TEST_F(MemoryApiTest, PathsMatchByMethodAndWholeSegmentList) {
  note("One");
  // Empty pieces are dropped, so extra slashes change nothing. The last address works because the
  // prefix is compared without a closing slash.
  for (std::string path : {"/elvast/api/memory/records/", "/elvast/api/memory//records//", "/elvast/api/memoryrecords"}) {
    auto listed = ask("GET", path);
    EXPECT_EQ(listed.status, 200) << path;
    EXPECT_EQ(json_of(listed)["records"].size(), 1u) << path;
  }
  auto [id, revision] = note("Two");
  // Each row misses by one thing, such as the method, a segment too many or a capital letter. HEAD
  // is not treated as GET, and "live" has an answer of its own for POST only.
  for (auto [method, path] :
       {std::pair<std::string, std::string>{"POST", "/elvast/api/memory/records/" + id},
        {"GET", "/elvast/api/memory/records/" + id + "/history/1/x"},
        {"HEAD", "/elvast/api/memory/records"},
        {"GET", "/elvast/api/memory/Records"},
        {"GET", "/elvast/api/memory/live"},
        {"POST", "/elvast/memory/0.3.0/app.js"},
        {"POST", "/"}}) {
    EXPECT_EQ(json_of(ask(method, path)), error("Memory on this computer does not serve that address."))
        << method << " " << path;
  }
  // Only the first segment counts here, so a room at any depth gets the same explanation.
  for (std::string path : {"/elvast/api/memory/live", "/elvast/api/memory/live/room", "/elvast/api/memory/live/a/b"}) {
    EXPECT_EQ(json_of(ask("POST", path)), error("Memory on this computer has no live rooms; edits save directly."));
  }
}

TEST_F(MemoryApiTest, QueryParametersAreReadInOrderWithTheirOwnRefusals) {
  note("Alpha");
  struct Case {
    std::string query;
    int status;
    std::string message;
  };
  // "%2050%20" is " 50 ", so blanks around a number are allowed, while "5.0" is not a whole number
  // here. "%5B1%5D" is "[1]", a valid JSON list whose member is not a name. An empty message means
  // that only the status is compared.
  const Case cases[] = {
      {"records?limit=%2050%20", 200, ""},
      {"records?type=page,,note", 200, ""},
      {"records?limit=5.0", 400, "Use a page size from 1 to 200."},
      {"records?after=x", 400, "Use a page size from 1 to 200."},
      {"records?tags=nope", 400, "Send tags as a JSON list of tag names."},
      {"records?tags=%5B1%5D", 400, "Send tags as a JSON list of tag names."},
      {"records?type=page&type=note", 400, "Send type once."},
      {"records?limit=0", 400, "Use a page size from 1 to 200."},
      {"search", 200, ""},
      {"search?limit=x", 400, "Search with up to 200 characters for 1 to 50 results."},
      {"traverse?depth=x", 400, "Traverse 1 to 4 steps and up to 300 records."},
      {"graph?depth=0&limit=-5", 200, ""},
      {"graph?depth=x", 400, "Show up to 300 records."},
      {"trash", 200, ""},
      {"usage", 200, ""},
      {"views?scope=home&scope=all", 400, "Send scope once."},
      {"schema", 200, ""},
  };
  for (const auto& c : cases) {
    auto answer = ask("GET", "/elvast/api/memory/" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.query << " " << answer.body;
    if (!c.message.empty()) {
      EXPECT_EQ(json_of(answer), error(c.message)) << c.query;
    }
  }
  // Both numbers are raised to 1, and the single note is the one node shown.
  EXPECT_EQ(json_of(ask("GET", "/elvast/api/memory/graph?depth=0&limit=-5"))["nodes"].size(), 1u);
  // The body is broken too, so this answer proves that the scope is read before the body.
  EXPECT_EQ(json_of(ask("PUT", "/elvast/api/memory/schema?scope=a&scope=b", "{")), error("Send scope once."));
}

// A history point is judged before the record is looked up, so with both wrong the refusal speaks
// of the point.
TEST_F(MemoryApiTest, ForkAndHistoryPointsAreCheckedBeforeTheRecord) {
  auto [id, revision] = note("Source");
  const std::string path = "/elvast/api/memory/records/" + id;
  // A whole number written with a fraction names the same point.
  const std::int64_t created = json_of(ask("GET", path + "/history"))["entries"][0]["seq"];
  auto forked = ask("POST", path + "/fork", "{\"seq\":" + std::to_string(created) + ".0}");
  EXPECT_EQ(forked.status, 201) << forked.body;
  EXPECT_EQ(json_of(forked)["forkedFrom"], (Json{{"id", id}, {"seq", created}}));
  // A member besides the point and the title is refused, even when the point itself could be read.
  EXPECT_EQ(json_of(ask("POST", path + "/fork", R"({"seq":1,"name":"x"})")),
            error("Fork from a point in the history, optionally with a new title."));
  const std::string unknown = "/elvast/api/memory/records/00000000-0000-4000-8000-000000000099";
  const Json no_point = error("This record did not exist at that point.");
  // The record does not exist either, yet the answer is about the point, which shows what is
  // checked first.
  EXPECT_EQ(json_of(ask("GET", unknown + "/history/x")), no_point);
  // "%31" would decode to "1", but the point is read as sent, so it is no number. The record id,
  // by contrast, is decoded.
  EXPECT_EQ(json_of(ask("GET", unknown + "/history/%31")), no_point);
  // A leading plus is allowed, so the point reads as 7 and the missing record becomes the reason.
  EXPECT_EQ(json_of(ask("GET", unknown + "/history/+7")), error("Record not found in your Memory."));
  auto history = json_of(ask("GET", path + "/history"));
  const std::int64_t seq = history["entries"][0]["seq"];
  EXPECT_EQ(ask("GET", path + "/history/+" + std::to_string(seq)).status, 200);
}

TEST_F(MemoryApiTest, UploadsAndServesARecordsFile) {
  // "size" is not among the allowed parameters, so the upload is refused even though a name was
  // given.
  EXPECT_EQ(json_of(ask("POST", "/elvast/api/memory/blobs?name=a&size=1", "x")),
            error("Describe the file with a name and a type."));
  // This digest is readable text but does not fit the bytes, so it is compared and fails.
  EXPECT_EQ(json_of(ask("POST", "/elvast/api/memory/blobs?name=a", "abc", {{"X-Content-SHA256", "\"x\""}})),
            error("The file changed in transit. Send it again."));
  // In a form query "+" is a blank, and of two names the first is used. The digest is not visible
  // text and counts as not sent; if it were compared, the upload would fail.
  auto uploaded = ask("POST", "/elvast/api/memory/blobs?name=a+b.png&name=second&type=image/png", "0123456789",
                      {{"X-Content-SHA256", "\xff"}});
  ASSERT_EQ(uploaded.status, 201) << uploaded.body;
  const Json blob = json_of(uploaded);
  EXPECT_EQ(blob["fileName"], "a b.png");

  // The upload alone has no content address. A record must refer to the blob before its file can
  // be read.
  auto record = json_of(ask("POST", "/elvast/api/memory/records",
                            Json{{"type", "image"}, {"title", "Photo"}, {"blobId", blob["id"]}}.dump()));
  ASSERT_TRUE(record.contains("id")) << record.dump();
  const std::string content = "/elvast/api/memory/records/" + record["id"].get<std::string>() + "/content";
  auto shown = ask("GET", content);
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body, "0123456789");
  EXPECT_TRUE(shown.header("Content-Disposition").starts_with("inline;"));
  // Being present is what counts: "download=0" still asks for a download.
  EXPECT_TRUE(ask("GET", content + "?download=0").header("Content-Disposition").starts_with("attachment;"));
  // The Range header reaches the file answer through the route, which the tests of
  // serve_blob_content alone cannot show.
  auto part = ask("GET", content, "", {{"Range", "bytes=0-3"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "0123");
  // A parameter besides download is refused, even beside a valid one.
  EXPECT_EQ(json_of(ask("GET", content + "?download&x=1")), error("File reads accept only a download choice."));
}

TEST_F(MemoryApiTest, ViewsAreSavedUnderThePathIdAndDeletedOnlyWithTheirRevision) {
  auto created = ask("POST", "/elvast/api/memory/views", R"({"name":"Board","layout":"list"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = json_of(created)["id"];
  // The body names another id on purpose; the view must still be saved under the id in the path.
  auto saved = ask("PUT", "/elvast/api/memory/views/" + id, R"({"id":"elsewhere","name":"Renamed","layout":"card"})",
                   {{"If-Match", json_of(created)["revision"]}});
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(json_of(saved)["id"], id);
  // An array cannot take the id from the path, so it is refused before anything is saved.
  EXPECT_EQ(ask("PUT", "/elvast/api/memory/views/" + id, "[1]").status, 400);

  EXPECT_EQ(json_of(ask("PUT", "/elvast/api/memory/choice", R"({"scope":"home","viewId":")" + id + R"("})"))["chosen"],
            id);
  // An unknown member refuses the whole choice, although the scope beside it is valid.
  EXPECT_EQ(json_of(ask("PUT", "/elvast/api/memory/choice", R"({"scope":"home","x":1})")),
            error("Choose a view for a scope."));
  // Leaving out viewId clears the choice made above.
  EXPECT_EQ(json_of(ask("PUT", "/elvast/api/memory/choice", R"({"scope":"home"})"))["chosen"], nullptr);

  // Deleting without a revision is refused. The next request sends the revision from the last
  // save, because the one from the creation is out of date by then.
  EXPECT_EQ(json_of(ask("DELETE", "/elvast/api/memory/views/" + id)), error("The view changed or no longer exists."));
  auto deleted = ask("DELETE", "/elvast/api/memory/views/" + id, "", {{"If-Match", json_of(saved)["revision"]}});
  EXPECT_EQ(deleted.status, 204);
  // The answer is typed as JSON although a 204 has no body.
  EXPECT_EQ(deleted.header("Content-Type"), "application/json");
  EXPECT_EQ(deleted.body, "");
}

TEST_F(MemoryApiTest, LinksAreMadeAndRemovedByThePerson) {
  auto a = note("A").first;
  auto b = note("B").first;
  auto link = ask("POST", "/elvast/api/memory/edges", Json{{"sourceId", a}, {"targetId", b}, {"type", "related"}}.dump());
  ASSERT_EQ(link.status, 201) << link.body;
  auto links = json_of(ask("GET", "/elvast/api/memory/records/" + a + "/links"));
  EXPECT_EQ(links["outgoing"].size(), 1u);
  // Removing a link needs no revision, unlike deleting a record or a view.
  EXPECT_EQ(ask("DELETE", "/elvast/api/memory/edges/" + json_of(link)["id"].get<std::string>()).status, 200);
}

TEST_F(MemoryApiTest, SyncRoutesCallTheSyncService) {
  EXPECT_EQ(json_of(ask("GET", "/elvast/api/local/sync/status"))["call"], "status");
  // The body of a run is not read, so the noted call is "start" with no arguments.
  EXPECT_EQ(json_of(ask("POST", "/elvast/api/local/sync/run", R"({"ignored":true})"))["call"], "start");
  // The id reaches the service decoded, as "a b", together with the body as JSON.
  EXPECT_EQ(json_of(ask("POST", "/elvast/api/local/sync/conflicts/a%20b/resolve", R"({"choice":"mine"})"))["call"],
            R"(resolve a b {"choice":"mine"})");
  // Broken JSON stops in the route, which is why no connect shows up in the list of calls below.
  EXPECT_EQ(ask("POST", "/elvast/api/local/sync/connect", "{").status, 400);
  // The prefix alone leaves no segments, and no row matches an empty list.
  EXPECT_EQ(ask("GET", "/elvast/api/local/sync").status, 404);
  EXPECT_EQ(sync_->calls, (std::vector<std::string>{"status", "start", R"(resolve a b {"choice":"mine"})"}));
  // A computer without the service still knows the address, so the answer is 503 and not 404.
  services_.sync.reset();
  EXPECT_EQ(ask("GET", "/elvast/api/local/sync/status").status, 503);
}

// The status is a look another tab holds: answered 304 while its tag stands,
// and once the tag moves (a pass that started or ended), the status itself.
TEST_F(MemoryApiTest, TheSyncStatusIsALookHeldUntilItsTagMoves) {
  ManualClock clock;
  services_.clock = &clock;
  const std::string path = "/elvast/api/local/sync/status";
  const auto first = ask("GET", path);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("ETag"), "\"first\"");
  // Without a Prefer header the look is answered at once, even though nothing changed.
  EXPECT_EQ(ask("GET", path, {}, {{"If-None-Match", "\"first\""}}).status, 304);
  auto held = std::async(std::launch::async, [&] {
    return ask("GET", path, {}, {{"If-None-Match", "\"first\""}, {"Prefer", "wait=60"}});
  });
  // The tag may move only once the look sleeps. Moved earlier, it would be seen at the first
  // reading and nothing would have been held.
  ASSERT_TRUE(clock.wait_for_sleeps(1));
  sync_->change_tag("second");
  // Changing the tag wakes nobody; the look finds it when its next interval has passed.
  clock.advance(kChangeLookEvery);
  const auto moved = held.get();
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.header("ETag"), "\"second\"");
  EXPECT_EQ(json_of(moved)["call"], "status");
}

TEST_F(MemoryApiTest, ProjectNotesAnswerTheReadingTheRunsAndAJobsReferences) {
  // "%5F" is an underscore, so these addresses must reach the project "prj_1" used below.
  const std::string base = "/elvast/api/memory/projects/prj%5F1/notes";
  // A project without notes is no error: the reading is null and the list of runs is empty.
  EXPECT_EQ(json_of(ask("GET", base)), Json(nullptr));
  EXPECT_EQ(json_of(ask("GET", base + "/runs")), (Json{{"pageId", nullptr}, {"runs", Json::array()}}));
  JobNotesInput ended;
  ended.project_id = "prj_1";
  ended.project_name = "Tasks";
  ended.job = Json{{"id", "job_1"}, {"endedAt", "2025-03-01T10:00:00Z"}, {"state", "failed"}, {"name", "First"}};
  // The notes are written straight to the store, since the routes tested here only read them.
  const Json recorded = rebuild_project_notes(*store_, ended).value();
  const std::string page_id = notes_page_id("prj_1");

  const Json notes = json_of(ask("GET", base));
  EXPECT_EQ(notes["pageId"], page_id);
  EXPECT_TRUE(notes["facts"].get<std::string>().find("### Recent runs (newest first)\n- failed") != std::string::npos);
  const Json runs = json_of(ask("GET", base + "/runs"));
  EXPECT_EQ(runs["pageId"], page_id);
  ASSERT_EQ(runs["runs"].size(), 1u);
  EXPECT_EQ(runs["runs"][0]["id"], recorded["noteId"]);
  // Both "note" and "noteIds" lead to the same note, because this job has recorded one run.
  EXPECT_EQ(json_of(ask("GET", base + "/jobs/job_1")),
            (Json{{"note", recorded["noteId"]}, {"noteIds", {recorded["noteId"]}}, {"page", page_id}}));
  // The notes address takes no POST, and "jobs" needs a job id after it.
  EXPECT_EQ(ask("POST", base).status, 404);
  EXPECT_EQ(ask("GET", base + "/jobs").status, 404);
}

TEST_F(MemoryApiTest, TheWindowAnswersItsPageItselfAndRefusesBadAddresses) {
  auto page = ask("GET", "/");
  ASSERT_EQ(page.status, 200);
  // "/" and "/index.html" must give the same page, byte for byte.
  EXPECT_EQ(page.body, ask("GET", "/index.html").body);
  EXPECT_TRUE(page.body.starts_with("<!doctype html>"));
  std::vector<std::string> names;
  for (const auto& [name, value] : page.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Cache-Control", "Content-Security-Policy",
                                             "X-Content-Type-Options"}));
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  // Page and asset addresses are matched exactly: a shorter ending, a capital letter or an escaped
  // dot finds nothing.
  for (std::string path : {"/index.htm", "/Index.html", "/elvast/memory/0.3.0/app%2Ejs"}) {
    EXPECT_EQ(ask("GET", path).status, 404) << path;
  }
  // Built by hand, because ask puts a valid host before every path. The bracket opens an IPv6 host
  // that is never closed, so the address cannot be parsed and no route is reached.
  shell::SchemeRequest broken;
  broken.method = "GET";
  broken.url = "http://[memory/";
  auto refused = serve_memory_request(services_, broken);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json_of(refused), error("That address is not valid."));
}

}  // namespace
}  // namespace elvast::memory
