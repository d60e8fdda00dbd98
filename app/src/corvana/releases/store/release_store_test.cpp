/*
 * Exercises creating, reading, listing and comparing releases against a real store, repository and
 * artifact folder supplied by the shared fixture. Most tests start from one commit and one
 * artifact with the same index.html, change a single thing in a request and look at the release or
 * the refusal that comes back. Others go behind the store's back, with SQL or by deleting a file,
 * to show which read notices the damage. The order of checks is part of what is tested, since
 * several requests break more than one rule.
 */
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "corvana/git/git_objects.h"
#include "corvana/releases/store/release_changes.h"
#include "corvana/releases/store/release_store.h"
#include "corvana/releases/store/release_test_fixture.h"
#include "corvana/store/release_rows.h"

namespace elvast::corvana {
namespace {

class ReleaseStoreTest : public testing::ReleaseTest {
 protected:
  // The base SetUp must run first, because committing and packaging need the store and project it
  // prepares. The artifact's file matches the committed one, which gives the tests a request that
  // is accepted as it stands.
  void SetUp() override {
    ReleaseTest::SetUp();
    source_ = commit({{"index.html", "<p>one</p>"}});
    artifact_ = package({{"index.html", "<p>one</p>"}});
  }

  std::string source_;
  Artifact artifact_;
};

TEST_F(ReleaseStoreTest, CreatedReleaseIsStoredAsWrittenAndPinnedByARef) {
  auto ask = request(source_, artifact_);
  // The blanks around the name show that the trimmed form is the one stored.
  ask.name = "  Spring  ";
  ask.entry = "index.html";
  const auto release = created(ask);
  EXPECT_EQ(release.name, "Spring");
  EXPECT_EQ(release.created_at, release.verification.checked_at);
  EXPECT_EQ(release.runtime, (Runtime{"web", "index.html"}));
  EXPECT_EQ(release.verification.status, "passed");
  EXPECT_FALSE(release.data_branch_id);
  // Comparing whole releases proves that the written text reads back with no field lost or
  // altered, through the plain and the checked read alike.
  EXPECT_EQ(read_release(store(), project_, release.id), release);
  EXPECT_EQ(read_checked_release(store(), project_, release.id), release);
  // The ref named after the release id must resolve to the source commit, which keeps that commit
  // reachable in git.
  EXPECT_EQ(resolve_commit(engine(), repository(project_), "refs/releases/" + release.id), source_);

  const auto listed = list_releases(store(), project_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["releases"], Json::array({release_to_json(release)}));
  EXPECT_EQ(failure(list_releases(store(), "missing")).status, 404);

  // The same id asked for through another project is a 404, and that project's own listing is
  // empty and not an error.
  const auto other = make_project("other")["id"].get<std::string>();
  EXPECT_EQ(failure(read_release(store(), other, release.id)), api_error(404, "That release is not in this project."));
  EXPECT_EQ((*list_releases(store(), other))["releases"], Json::array());
}

// The cases sit on both sides of the limits, with one edit to an otherwise good request in each.
// Their messages show which check answered, as several share a status.
TEST_F(ReleaseStoreTest, RequestsAreCheckedBeforeTheStoreIsTouched) {
  std::string wide;  // 41 characters of three bytes
  for (int i = 0; i < 41; ++i) wide += "\xE2\x82\xAC";
  const std::string kName = "Give the release a name of up to 120 characters.";
  const std::string kBehavior = "Delivery must pass a behavior check for the request before registering a release.";
  const std::string kEntry = "The web release needs an HTML entry in its artifact.";
  struct Case {
    const char* what;
    std::function<void(ReleaseRequest&)> edit;
    std::string error;  // empty: accepted
  };
  // The capital in Index.html passes the ending test but not the manifest lookup, which is exact.
  // The path with two dots is stopped earlier, by the path check, so its message differs from the
  // other entry cases.
  const std::vector<Case> cases = {
      {"120 letters", [](ReleaseRequest& r) { r.name = std::string(120, 'a'); }, ""},
      {"121 letters", [](ReleaseRequest& r) { r.name = std::string(121, 'a'); }, kName},
      {"123 bytes", [&](ReleaseRequest& r) { r.name = wide; }, kName},
      {"tab", [](ReleaseRequest& r) { r.name = "a\tb"; }, kName},
      {"upper revision", [](ReleaseRequest& r) { r.source_revision = std::string(40, 'A'); },
       "A release requires an exact source revision."},
      {"blank behaviour", [](ReleaseRequest& r) { r.checks = {{"behavior:   ", true}}; }, kBehavior},
      {"capital B", [](ReleaseRequest& r) { r.checks = {{"Behavior: opens", true}}; }, kBehavior},
      {"no checks", [](ReleaseRequest& r) { r.checks.clear(); }, kBehavior},
      {"65 checks", [](ReleaseRequest& r) { r.checks.resize(65, {"behavior: x", true}); }, kBehavior},
      {"failed check", [](ReleaseRequest& r) { r.checks.push_back({"loads", false}); }, kBehavior},
      {"entry .htm", [](ReleaseRequest& r) { r.entry = "index.htm"; }, kEntry},
      {"entry elsewhere", [](ReleaseRequest& r) { r.entry = "Index.html"; }, kEntry},
      {"entry outside", [](ReleaseRequest& r) { r.entry = "a/../index.html"; }, "Use a relative path inside the project."},
  };
  for (const auto& c : cases) {
    // A fresh request for each case keeps one edit from leaking into the next.
    auto ask = request(source_, artifact_);
    c.edit(ask);
    const auto made = create(ask);
    // An accepted request maps to an empty message, so one comparison covers both outcomes, and
    // the case's label tells which one failed.
    EXPECT_EQ(made ? std::string() : made.error().message, c.error) << c.what;
  }
}

TEST_F(ReleaseStoreTest, ParentsMustBeOfTheProjectOnceEachAndAncestors) {
  const auto a = created(request(source_, artifact_));
  const auto next = commit({{"index.html", "<p>two</p>"}});
  const auto b = created(request(next, artifact_, {a.id}));
  // A commit counts as its own ancestor here, so a release may be rebuilt from its parent's
  // commit.
  EXPECT_TRUE(create(request(next, artifact_, {b.id})));  // the same commit as its parent

  // Both a and b pass before the repeated a is reached, so the refusal comes from the duplicate
  // test and not from ancestry.
  EXPECT_EQ(failure(create(request(next, artifact_, {a.id, b.id, a.id}))).message, "List each parent release once.");
  // Ancestry runs one way: source_ is older than the commit of b, so b cannot be its parent.
  EXPECT_EQ(failure(create(request(source_, artifact_, {b.id}))).message,
            "The source revision must retain every selected parent's Git ancestry.");
  // Nine is one above the limit, and none of these ids exists. The answer 413 and not 404 shows
  // that the count is tested before any parent is read.
  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back("p" + std::to_string(i));
  EXPECT_EQ(failure(create(request(next, artifact_, nine))).status, 413);
  // The same nine ids with an unknown commit answer for the commit, which fixes the order of the
  // two checks.
  EXPECT_EQ(failure(create(request(std::string(40, 'b'), artifact_, nine))),
            api_error(404, "That commit is not in this project."));

  const auto other = make_project("other")["id"].get<std::string>();
  // Only the status is compared, because the commit is looked up in the other project before the
  // parent is, and both lookups can answer 404.
  EXPECT_EQ(failure(create(request(next, artifact_, {a.id}), other)).status, 404);
}

TEST_F(ReleaseStoreTest, DataBranchesAreOwnedOnceAndNeverScratch) {
  auto ask = request(source_, artifact_);
  ask.data_branch_id = "branch-a";
  // This refusal leaves no row behind, so branch-a is still free when the same request is sent
  // again below.
  EXPECT_EQ(failure(create(ask)).status, 503) << "no Memory to read the branch from";

  // Stands in for the Memory reader: an id other than the two special ones yields a branch with
  // its default role, which is accepted.
  branches_ = [](CorvanaStore&, std::string_view, std::string_view id) -> std::expected<Branch, ApiError> {
    Branch branch;
    branch.id = std::string(id);
    if (id == "scratch") branch.role = "scratch";
    if (id == "gone") return std::unexpected(api_error(404, "That data branch is not in this project's Memory."));
    return branch;
  };
  const auto owner = created(ask);
  EXPECT_EQ(owner.data_branch_id, "branch-a");
  // The request is unchanged, so what refuses it now is the row written by the first release.
  EXPECT_EQ(failure(create(ask)).message, "Each release needs its own writable data branch.");
  ask.data_branch_id = "scratch";
  EXPECT_EQ(failure(create(ask)).message, "Disposable verification data cannot be attached to a release.");
  ask.data_branch_id = "gone";
  // The reader's own error is passed on with its status.
  EXPECT_EQ(failure(create(ask)).status, 404);
}

TEST_F(ReleaseStoreTest, MissingContentAndTheRetentionAllowanceAreRefused) {
  auto unstored = artifact_;
  // No stored file has this hash, so the manifest names content that the artifact folder does not
  // hold. The entry is still listed, which lets the request get as far as the artifact check.
  unstored.manifest["index.html"].sha256 = std::string(64, 'e');
  unstored.id = "";
  EXPECT_EQ(failure(create(request(source_, unstored))).status, 409);

  // Inserts 1023 filler rows directly, each with a record of two bytes. That is 2046 bytes in all,
  // so the count limit is the one reached. The next release becomes number 1024 and is accepted,
  // and the one after it is refused.
  sql("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1023) "
      "INSERT INTO corvana_releases SELECT 'filler-'||i,'" + project_ + "','{}','x' FROM n; COMMIT;");
  EXPECT_TRUE(create(request(source_, artifact_)));
  EXPECT_EQ(failure(create(request(source_, artifact_))),
            api_error(507, "Release metadata reached its retention allowance. Existing history is preserved."));
}

TEST_F(ReleaseStoreTest, RowsAreImmutableAndTamperingIsNoticed) {
  const auto release = created(request(source_, artifact_));
  const std::string id = release.id;
  {
    // The inner block ends the connection lock before the reads below, since list_releases takes
    // it again.
    auto held = store().lock_connection();
    const auto update = held.connection().execute("UPDATE corvana_releases SET record='{}'");
    ASSERT_FALSE(update);
    EXPECT_NE(update.error().message.find("Releases are immutable."), std::string::npos);
    const auto remove = held.connection().execute("DELETE FROM corvana_releases");
    ASSERT_FALSE(remove);
    EXPECT_NE(remove.error().message.find("Release history is retained."), std::string::npos);
    // A project that still has a release cannot be deleted either.
    EXPECT_FALSE(held.connection().execute("DELETE FROM corvana_projects WHERE id=?", project_));
  }

  // Lifts the update trigger just long enough to overwrite the row, then puts it back. The text is
  // pasted between single quotes, so it must not contain one itself.
  auto replace = [&](const std::string& text, const std::string& fingerprint) {
    sql("DROP TRIGGER corvana_release_no_update; UPDATE corvana_releases SET record='" + text + "', fingerprint='" +
        fingerprint + "' WHERE id='" + id + "'; CREATE TRIGGER corvana_release_no_update BEFORE UPDATE ON "
        "corvana_releases BEGIN SELECT RAISE(ABORT,'Releases are immutable.'); END;");
  };
  // The altered text is still valid JSON of the same length, and only the old fingerprint gives it
  // away. Seven is the length of the name with its two quotes.
  auto renamed = write_release_text(release);
  renamed.replace(renamed.find("\"Build\""), 7, "\"Built\"");
  replace(renamed, release_fingerprint(write_release_text(release)));
  EXPECT_EQ(failure(read_release(store(), project_, id)), api_error(409, "The release record changed outside Elvast."));
  EXPECT_EQ(failure(list_releases(store(), project_)).message, "The release record changed outside Elvast.");

  // Here text and fingerprint agree, so the hash finds nothing. The single read knows which id it
  // asked for and notices the difference, while the listing selects no id column and shows the one
  // inside the record.
  auto other = release;
  other.id = "another";
  replace(write_release_text(other), release_fingerprint(write_release_text(other)));
  EXPECT_EQ(failure(read_release(store(), project_, id)), api_error(409, "The release identity changed outside Elvast."));
  EXPECT_EQ((*list_releases(store(), project_))["releases"][0]["id"], "another");

  // A matching fingerprint is not enough: the text must also hold the keys of a release.
  replace("{}", release_fingerprint("{}"));
  EXPECT_EQ(failure(read_release(store(), project_, id)), api_error(409, "The release record is damaged."));
}

TEST_F(ReleaseStoreTest, ACheckedReleaseNeedsItsStoredFiles) {
  const auto release = created(request(source_, artifact_));
  // Stored files are named by the hash of their content, so the manifest entry leads straight to
  // the one to delete. The plain read still succeeds because it does not look at the files.
  std::filesystem::remove(artifact_blob_folder(root()) / artifact_.manifest.at("index.html").sha256);
  EXPECT_EQ(failure(read_checked_release(store(), project_, release.id)).status, 409);
  EXPECT_TRUE(read_release(store(), project_, release.id));
}

TEST_F(ReleaseStoreTest, ChangesAgainstParentsAndFromScratch) {
  // The artifact has three files and the commit only one. The results below therefore show that
  // the initial changes come from git and the manifest from the artifact.
  const auto first = created(request(source_, package({{"index.html", "<p>one</p>"}, {"old.js", "o"},
                                                       {"same.css", "s"}})));
  const auto scratch = release_changes(store(), project_, first.id);
  ASSERT_TRUE(scratch) << scratch.error().message;
  EXPECT_EQ((*scratch)["parents"], Json::array());
  EXPECT_EQ((*scratch)["initialSourceChanges"],
            Json::array({Json{{"path", "index.html"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}}));
  EXPECT_EQ((*scratch)["manifest"].size(), 3u);

  const auto next = commit({{"index.html", "<p>two</p>"}});
  // The file old.js moves without a change of content, and same.css stays as it is. Files are
  // matched by path alone, so the move is reported as one added and one deleted path, and same.css
  // does not appear.
  const auto second = created(request(next, package({{"index.html", "<p>two</p>"}, {"moved/old.js", "o"},
                                                     {"same.css", "s"}}), {first.id}));
  // Shares both commit and artifact with its parent, so its artifact comparison must be empty.
  const auto same = created(request(next, second.artifact, {second.id}));
  const auto changes = release_changes(store(), project_, second.id);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ((*changes)["initialSourceChanges"], Json::array());
  ASSERT_EQ((*changes)["parents"].size(), 1u);
  // The comparison covers the one changed file of the commits, while the artifact list has three
  // entries in byte order of their paths.
  const auto& parent = (*changes)["parents"][0];
  EXPECT_EQ(parent["parentReleaseId"], first.id);
  EXPECT_EQ(parent["source"]["files"].size(), 1u);
  EXPECT_EQ(parent["artifact"], Json::array({Json{{"path", "index.html"}, {"status", "modified"}},
                                             Json{{"path", "moved/old.js"}, {"status", "added"}},
                                             Json{{"path", "old.js"}, {"status", "deleted"}}}));
  EXPECT_EQ((*release_changes(store(), project_, same.id))["parents"][0]["artifact"], Json::array());
  EXPECT_EQ(failure(release_changes(store(), project_, "missing")).status, 404);
}

}  // namespace
}  // namespace elvast::corvana
