// The release data API and the Corvana data-branch routes over a real
// Memory store: what a running release writes is in its branch, a new
// release's copy carries it, and refused branches are never served.
#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "core/sha256.h"
#include "corvana/store/store_test_fixture.h"
#include "delivery/runtime/open_release.h"
#include "delivery/runtime/release_routes.h"
#include "delivery/runtime/test_release_sources.h"
#include "delivery/sources/corvana_data_branches.h"
#include "delivery/sources/release_sources_adapters.h"
#include "memory/app_data/app_branches.h"
#include "memory/store/memory_store.h"

namespace elvast::delivery {
namespace {

// The fixture pairs a Memory store in a temporary folder with release storage held in memory, and
// the settings tie them to one branch in project "p1". Requests go straight into
// serve_release_request, so no port is opened. The tests look at the same branch from two sides:
// through the answers a release gets, and through find_app_branch on the store.
class MemoryDataTest : public corvana::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    memory_ = memory::open_memory_store(data_ / "memory", "acct").value();
    settings_.release_id = "rel_1";
    settings_.release_storage = std::make_shared<testing::MemoryReleaseStorage>();
    settings_.app_data = memory_app_data(memory_);
    // Project "p1" matters later: the tests edit that text inside the stored document and open
    // releases under the same project, so another name here would break them.
    settings_.data_branch_id = memory::create_release_branch(*memory_, "p1", "Release data").value();
  }

  // Builds a request as the release's own page would send it: host and origin name the same
  // address and port as r.port, and the key header carries the settings' own access key. The
  // status that comes back then reflects the data route and not a mismatch in these headers.
  ReleaseResponse serve(std::string method, std::string path, std::string body = "") {
    ReleaseRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.port = 4100;
    r.headers["host"] = "127.0.0.1:4100";
    r.headers["origin"] = "http://127.0.0.1:4100";
    r.headers["content-type"] = "application/json";
    r.headers[std::string(kReleaseKeyHeader)] = settings_.access_key;
    return serve_release_request(settings_, r);
  }

  // Replaces the stored text directly in the table, bypassing the branch functions. The
  // fingerprint is recomputed over the new text, so a refusal has to come from reading the
  // document itself and not from a stale fingerprint. The row's other columns stay as they were.
  // The lock ends with this function, which leaves the store free for the next request.
  void rewrite_document(const std::string& document) {
    auto held = memory_->lock();
    ASSERT_TRUE(held.connection().execute("UPDATE memory_app_branches SET document=?,fingerprint=? WHERE id=?",
                                          document, sha256_hex(document), settings_.data_branch_id));
  }

  TempFolder data_;
  std::shared_ptr<memory::MemoryStore> memory_;
  ReleaseServerSettings settings_;
};

TEST_F(MemoryDataTest, ARunningReleaseWritesItsBranchAndANewReleaseCopiesIt) {
  // A record is stored under its collection and id joined by a dot, so id "n1" posted to "notes"
  // is looked up as "notes.n1".
  ASSERT_EQ(serve("POST", "/elvast/data/notes", R"({"id":"n1","text":"first"})").status, 201);
  const Branch stored = memory::find_app_branch(*memory_, settings_.data_branch_id).value();
  ASSERT_TRUE(stored.records.contains("notes.n1"));
  EXPECT_EQ(stored.records.at("notes.n1")["text"], "first");

  // The copy is taken before the record is changed below, so it can be compared with the branch as
  // it was read above. It carries the records and names its source as parent.
  const std::string copy = settings_.app_data->copy_branch_for_release(settings_.data_branch_id, "Next", "release").value();
  const Branch copied = memory::find_app_branch(*memory_, copy).value();
  EXPECT_EQ(copied.records, stored.records);
  EXPECT_EQ(copied.parent_branch_id, settings_.data_branch_id);

  // A change sent with the revision the person read replaces the record.
  const Json read = read_json(serve("GET", "/elvast/data/notes/n1").body).value();
  // The same body is sent twice on purpose. The first PUT carries the current revision, answers
  // 200 and moves the record on; the second then carries an outdated revision and gets 412. The
  // text is still "second" afterwards.
  const std::string change = R"({"text":"second","revision":)" + std::to_string(read["revision"].get<std::int64_t>()) + "}";
  EXPECT_EQ(serve("PUT", "/elvast/data/notes/n1", change).status, 200);
  EXPECT_EQ(serve("PUT", "/elvast/data/notes/n1", change).status, 412);
  EXPECT_EQ(memory::find_app_branch(*memory_, settings_.data_branch_id).value().records.at("notes.n1")["text"], "second");
}

TEST_F(MemoryDataTest, AFullAllowanceAndRefusedBranchesAnswerWithTheirSentences) {
  {
    // This block ends the lock before the request below needs the store. The filler is a row of
    // its own with a blob of 67108000 bytes, made by zeroblob so that the statement stays short.
    // The 2000-character note then no longer fits, although it goes to a different branch: the
    // allowance counts more than the branch being written.
    auto held = memory_->lock();
    ASSERT_TRUE(held.connection().execute_batch(
        "INSERT INTO memory_app_branches VALUES('big','other','p2',zeroblob(67108000),'x')"));
  }
  const ReleaseResponse full = serve("POST", "/elvast/data/notes", R"({"text":")" + std::string(2000, 'x') + R"("})");
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(read_json(full.body).value()["error"],
            "Memory's local application branch allowance is full. Existing data is retained.");

  // Read while the document is still valid, because the foreign version below is built from it and
  // the next line makes the stored one unreadable.
  const Branch branch = memory::find_app_branch(*memory_, settings_.data_branch_id).value();
  rewrite_document("not a branch");
  EXPECT_EQ(read_json(serve("GET", "/elvast/data/notes").body).value()["error"], "Application data is damaged.");
  std::string foreign = memory::branch_document_text(branch).value();
  // Swaps the four characters "p1", quotes included, for "p9", so the document stays well formed
  // but names another project than its row does. That disagreement is answered with 409, unlike
  // text that cannot be read as a branch at all.
  foreign.replace(foreign.find("\"p1\""), 4, "\"p9\"");
  rewrite_document(foreign);
  const ReleaseResponse refused = serve("GET", "/elvast/data/");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(read_json(refused.body).value()["error"], "Application data identity changed outside Memory.");
}

// Opening a release reads its branch from Memory: a branch of the release's
// project is served, and a damaged or foreign one is refused with its
// sentence before any server starts.
TEST_F(MemoryDataTest, OpeningAReleaseReadsItsBranchFromMemory) {
  auto storage = std::make_shared<testing::MemoryReleaseStorage>();
  const PackagedFiles files = storage->add_files("index.html", {{"index.html", "<p>notes</p>"}});
  // The manifest is built from the fingerprints the storage returned for the added files, and the
  // artifact id below comes from the same files, so record and artifact agree.
  Json manifest = Json::object();
  for (const auto& [path, fingerprint] : files.files) manifest[path] = file_fingerprint_json(fingerprint);
  // The releases added here all sit in "p1" with the same artifact and differ only in id and data
  // branch. A different outcome on opening can therefore only come from the branch.
  auto add_release = [&](const std::string& id, const std::string& branch_id) {
    storage->add_release("p1", Json{{"id", id}, {"projectId", "p1"}, {"runtime", {{"entry", "index.html"}}},
                                    {"artifact", {{"id", storage->artifact_id(files)}, {"manifest", manifest}}},
                                    {"dataBranchId", branch_id}});
  };
  ServedReleases served{storage, settings_.app_data};
  add_release("rel_own", settings_.data_branch_id);
  // The release is in "p1" while its branch is created in "p2": the release is found and its data
  // is what gets refused.
  add_release("rel_foreign", memory::create_release_branch(*memory_, "p2", "Other data").value());
  add_release("rel_gone", "00000000-0000-4000-8000-000000000000");

  const auto opened = open_release(served, "p1", "rel_own");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ((*opened)["runtime"]["dataBranchId"], settings_.data_branch_id);
  EXPECT_EQ(open_release(served, "p1", "rel_foreign").error(), api_error(404, "The release data is not in this project."));
  EXPECT_EQ(open_release(served, "p1", "rel_gone").error(),
            api_error(404, "That application data branch is not in this Memory."));

  // Stopping the opened release first gives the final check its meaning: the server map is empty
  // only if neither the two refused releases above nor the refused reopening below left an entry
  // behind.
  stop_served_release(served, "rel_own");
  rewrite_document("not a branch");
  EXPECT_EQ(open_release(served, "p1", "rel_own").error().status, 409);
  EXPECT_TRUE(served.servers.empty());
}

TEST_F(MemoryDataTest, TheCorvanaRoutesFindTheProjectFirstAndReconcileIntoTheParent) {
  auto routes = corvana_data_branches(memory_);
  // The project is created in the Corvana store, which each route call receives as store(), while
  // the branches live in the Memory store handed over when the routes were made.
  const std::string project = make_project("Notes")["id"];
  const Json parent = routes->create_branch(store(), project, Json::object()).value();
  EXPECT_EQ(parent["parentBranchId"], nullptr);
  const Json child = routes->create_branch(store(), project, Json{{"parentBranchId", parent["id"]}}).value();

  // The answer is stored by value, so every refused call has already run by the time the list is
  // built; the loop below only compares. The text in `what` tells which case failed.
  struct Refusal {
    const char* what;
    std::expected<Json, ApiError> answer;
    int status;
  };
  const std::string child_id = child["id"];
  // Each case breaks one rule and keeps the rest plausible; the first, for example, uses a real
  // branch id under an unknown project. The refusals must also leave the child untouched, since
  // the write after the loop still sends the revision the child had at creation.
  const std::vector<Refusal> refusals = {
      {"a project not here", routes->read_branch(store(), "00000000-0000-4000-8000-000000000000", child_id), 404},
      {"another key", routes->write_branch(store(), project, child_id, Json{{"parentBranchId", nullptr}}), 400},
      {"no revision before no records", routes->write_branch(store(), project, child_id, Json::object()), 428},
      {"an empty parent", routes->create_branch(store(), project, Json{{"parentBranchId", ""}}), 400},
      {"apply as text", routes->reconcile_branches(store(), project, child_id, Json{{"apply", "yes"}}), 400},
      {"no target", routes->reconcile_branches(store(), project, child_id, Json::object()), 400},
      {"choices not texts", routes->reconcile_branches(store(), project, child_id,
                                                       Json{{"targetBranchId", parent["id"]}, {"resolutions", {{"a", 1}}}}), 400},
  };
  for (const Refusal& refusal : refusals) {
    ASSERT_FALSE(refusal.answer) << refusal.what;
    EXPECT_EQ(refusal.answer.error().status, refusal.status) << refusal.what;
  }

  // Only the child gets the record, which gives the two branches a difference to reconcile.
  const Json written = routes->write_branch(store(), project, child_id,
                                            Json{{"revision", child["revision"]}, {"records", {{"notes.n1", {{"t", 1}}}}}}).value();
  // Without "apply" the call only reports. The parent has no "notes.n1" yet, so the one change is
  // listed as added.
  const Json preview = routes->reconcile_branches(store(), project, child_id, Json{{"targetBranchId", parent["id"]}}).value();
  EXPECT_EQ(preview["changes"], read_json(R"([{"id":"notes.n1","status":"added"}])").value());
  // Both revisions are taken from the preview, so the apply names exactly the two states that were
  // compared. Afterwards the parent holds the records the child's write returned.
  Json apply{{"targetBranchId", parent["id"]}, {"apply", true}, {"sourceRevision", preview["sourceRevision"]},
             {"targetRevision", preview["targetRevision"]}};
  EXPECT_EQ(routes->reconcile_branches(store(), project, child_id, apply).value()["applied"], true);
  EXPECT_EQ(routes->read_branch(store(), project, parent["id"].get<std::string>()).value()["records"], written["records"]);
}

}  // namespace
}  // namespace elvast::delivery
