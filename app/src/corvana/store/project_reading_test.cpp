/*
 * Checks reading a project at a chosen point: turning references into commits, reading files and
 * folders, listing history and comparing two commits. The fixture makes one project whose main
 * holds just its first, empty commit; the tests then start contributions, capture files into them
 * and read the results back by reference. Expected commit ids come from the store's own answers,
 * so no id is written down here. Refusals are mostly compared as whole ApiError values, which pins
 * the status and the wording together.
 */
#include "corvana/store/project_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "corvana/git/git_command.h"
#include "corvana/store/capture.h"
#include "corvana/store/store_test_fixture.h"
#include "corvana/store/versions.h"

namespace elvast::corvana {
namespace {

using testing::StoreTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ProjectReadingTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("garden")["id"];
    // Taken before a test can capture or accept anything, so it stays the id of the empty first
    // commit that later answers are compared with.
    first_ = main();
  }

  // Goes through the project detail and not through git, so it gives main as it stands at the time
  // of the call.
  std::string main() { return (*read_project_detail(store(), project_))["main"]; }

  // Sends the files inside the request body, so nothing has to be written to the contribution's
  // folder first. ADD_FAILURE is used because the fatal assertions need a function that returns
  // void; after a failure the caller gets an empty object.
  Json capture(const Json& status, Json files) {
    auto done = capture_contribution(store(), project_, status["id"].get<std::string>(), Json{{"files", files}});
    if (!done) ADD_FAILURE() << done.error().message;
    return done.value_or(Json::object());
  }

  // A whole release record with the fields given in place of the defaults;
  // only `sourceRevision` has none.
  void add_release(std::string_view id, const Json& fields) {
    Json record = {{"name", "Build"},
                   {"parentReleaseIds", Json::array()},
                   {"createdAt", "2026-01-01T00:00:00.000Z"},
                   {"runtime", {{"kind", "web"}, {"entry", "index.html"}}},
                   {"artifact", {{"id", std::string(64, 'a')}, {"manifest", Json::object()}}},
                   {"verification", {{"status", "passed"}, {"checks", Json::array()}, {"checkedAt", "x"}}}};
    // update replaces whole top-level members and does not merge them: a "runtime" given in fields
    // takes the place of the default one with both its members.
    record.update(fields);
    // Dumped once, so the stored text and the text that is hashed are the same bytes. A
    // fingerprint of anything else is refused, as r4 shows further down.
    const std::string text = record.dump();
    // The record is pasted between single quotes, so the fields given must not hold a single
    // quote.
    sql(fmt::format("INSERT INTO corvana_releases(id,project_id,record,fingerprint) VALUES('{}','{}','{}','{}')", id,
                    project_, text, sha256_hex(text)));
  }

  std::string project_;
  std::string first_;
};

TEST_F(ProjectReadingTest, ReferencesResolveToCommits) {
  // Nothing is captured into this contribution, so its tip is still the commit it started from,
  // which is why its reference resolves to first_ below.
  const Json work = start(project_);
  const std::string version = (*create_version(store(), project_, Json{{"revision", revision(project_)}}))["version"];
  // "accepted" names the tip of main and does not need an accepted version: the version above was
  // recorded but not accepted.
  for (const char* reference : {"", "main", "accepted"}) EXPECT_EQ(*resolve_revision(store(), project_, reference), first_);
  EXPECT_EQ(*resolve_revision(store(), project_, "version:" + version), first_);
  EXPECT_EQ(*resolve_revision(store(), project_, "contribution:" + work["id"].get<std::string>()), first_);
  EXPECT_EQ(*resolve_revision(store(), project_, first_), first_);

  struct Case {
    std::string reference;
    ApiError error;
  };
  // A reference of the wrong form gets 400, a well-formed one that finds nothing gets 404. So
  // forty "a" are looked up and missed, while forty "A" are refused for their case, as is the
  // prefix "Version:". "version:" with nothing after it still counts as a lookup.
  const Case cases[] = {
      {"version:", api_error(404, "That version is not in this project.")},
      {"Version:" + version, api_error(400, "Name a version, a contribution or an exact commit.")},
      {"contribution:x", api_error(404, "That contribution is not in this project.")},
      {std::string(40, 'a'), api_error(404, "That commit is not in this project.")},
      {std::string(40, 'A'), api_error(400, "Name a version, a contribution or an exact commit.")},
      {"HEAD~1", api_error(400, "Name a version, a contribution or an exact commit.")},
      {"release:r9", api_error(404, "That release is not in this project.")},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(resolve_revision(store(), project_, c.reference)), c.error) << c.reference;
  EXPECT_EQ(failure(resolve_revision(store(), "nope", "main")), api_error(404, "That project is not on this computer."));

  // Removes main behind the store's back. The project's row remains, so the answer is about the
  // missing accepted version and not about a missing project.
  auto shell = git_output(engine(), repository(project_), {"update-ref", "-d", "refs/heads/main"});
  ASSERT_TRUE(shell);
  EXPECT_EQ(failure(resolve_revision(store(), project_, "")), api_error(404, "This project has no accepted version yet."));
}

TEST_F(ProjectReadingTest, ReleaseReferencesAreCheckedAndFollowed) {
  const Json work = start(project_);
  const Json captured = capture(work, Json::array({Json{{"path", "a.txt"}, {"text", "a"}}}));
  // The source is a captured tip that differs from main, so a release reference that fell back to
  // main would be noticed.
  const std::string source = captured["tip"];
  add_release("r1", Json{{"id", "r1"}, {"projectId", project_}, {"sourceRevision", source}});
  EXPECT_EQ(*resolve_revision(store(), project_, "release:r1"), source);

  // The fingerprint fits this record, but its own id differs from the id of its row, so the
  // refusal comes from comparing the two.
  add_release("r2", Json{{"id", "other"}, {"projectId", project_}, {"sourceRevision", source}});
  EXPECT_EQ(failure(resolve_revision(store(), project_, "release:r2")),
            api_error(409, "The release identity changed outside Elvast."));
  // Fingerprint and identity both agree here; the missing sourceRevision alone makes the record
  // count as damaged.
  add_release("r3", Json{{"id", "r3"}, {"projectId", project_}});
  EXPECT_EQ(failure(resolve_revision(store(), project_, "release:r3")), api_error(409, "The release record is damaged."));
  // An empty record also lacks an id and a source, yet the answer names the change. The
  // fingerprint is therefore checked before anything inside the record is used.
  sql("INSERT INTO corvana_releases(id,project_id,record,fingerprint) VALUES('r4','" + project_ + "','{}','0000')");
  EXPECT_EQ(failure(resolve_revision(store(), project_, "release:r4")),
            api_error(409, "The release record changed outside Elvast."));
  // A source that names a release again is not followed round.
  add_release("r5", Json{{"id", "r5"}, {"projectId", project_}, {"sourceRevision", "release:r5"}});
  EXPECT_EQ(failure(resolve_revision(store(), project_, "release:r5")),
            api_error(400, "Name a version, a contribution or an exact commit."));
}

TEST_F(ProjectReadingTest, FilesAndFoldersAtARevision) {
  const Json work = start(project_);
  const auto folder_path = folder_of(work);
  testing::write_file(folder_path / "docs/a.md", "# A\n");
  // The limit on text includes its last byte: 524288 bytes are given whole, 524289 are not.
  testing::write_file(folder_path / "exact.txt", std::string(524288, 'e'));
  testing::write_file(folder_path / "over.txt", std::string(524289, 'o'));
  // A lone E9 byte at the end of the text is not valid UTF-8, so the file counts as binary in
  // spite of its name.
  testing::write_file(folder_path / "bad.txt", "caf\xE9");
  // The length is passed because a string built from the literal alone would stop at the zero byte
  // and hold just "a".
  testing::write_file(folder_path / "nul.bin", std::string("a\0b", 3));
  // One file more than the 500 entries a folder listing gives.
  for (int i = 0; i < 501; ++i) testing::write_file(folder_path / "many" / ("f" + std::to_string(i)), "");
  // A body without files captures what lies in the contribution's folder, here the files written
  // above.
  const Json second = *capture_contribution(store(), project_, work["id"].get<std::string>(), Json::object());
  const std::string at = "contribution:" + work["id"].get<std::string>();

  auto text = read_version_file(store(), project_, at, "docs/a.md");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, (Json{{"path", "docs/a.md"}, {"at", second["tip"]}, {"kind", "file"}, {"bytes", 4},
                         {"binary", false}, {"complete", true}, {"text", "# A\n"}}));
  EXPECT_EQ((*read_version_file(store(), project_, at, "exact.txt"))["complete"], true);
  const Json over = *read_version_file(store(), project_, at, "over.txt");
  EXPECT_EQ(over["complete"], false);
  // Text over the limit is withheld whole and not cut, while bytes still reports the true size.
  EXPECT_EQ(over["text"], nullptr);
  EXPECT_EQ(over["bytes"], 524289);
  for (const char* binary : {"bad.txt", "nul.bin"}) {
    const Json answer = *read_version_file(store(), project_, at, binary);
    EXPECT_EQ(answer["binary"], true) << binary;
    // Complete and binary are separate answers: the file was read to its end, but there is no text
    // to show. A null text alone does not tell which case applies.
    EXPECT_EQ(answer["complete"], true);
    EXPECT_EQ(answer["text"], nullptr);
  }
  // Naming a folder here is answered with its kind and is not an error, so a caller can go on to
  // list it.
  const Json folder = *read_version_file(store(), project_, at, "docs");
  EXPECT_EQ(folder["kind"], "folder");
  EXPECT_EQ(folder["complete"], false);
  // An empty path is refused for a file, while the folder listing below takes it as the top of the
  // project.
  EXPECT_EQ(failure(read_version_file(store(), project_, at, "")), api_error(400, "Choose a file."));
  EXPECT_EQ(failure(read_version_file(store(), project_, at, "../x")), api_error(400, "Use a relative path inside the project."));
  EXPECT_EQ(failure(read_version_file(store(), project_, at, "none.txt")), api_error(404, "That file is not in this version."));

  auto top = list_version_folder(store(), project_, at, "");
  ASSERT_TRUE(top) << top.error().message;
  // "bad.txt" would come before "docs" by name, so this also shows that folders are listed ahead
  // of files.
  EXPECT_EQ((*top)["entries"][0], (Json{{"name", "docs"}, {"path", "docs"}, {"kind", "folder"}, {"bytes", 0}}));
  const Json many = *list_version_folder(store(), project_, at, "many");
  EXPECT_EQ(many["entries"].size(), 500u);
  // The total counts the entries before the cut, so it is 501 beside the 500 given.
  EXPECT_EQ(many["total"], 501);
  EXPECT_EQ(many["truncated"], true);
  EXPECT_EQ(many["entries"][0]["path"], "many/f0");
  EXPECT_EQ(failure(list_version_folder(store(), project_, at, "docs/a.md")),
            api_error(404, "That folder is not in this version."));
}

TEST_F(ProjectReadingTest, HistoryMarksVersionsAndContributions) {
  const Json work = start(project_, Json{{"title", "Page"}});
  const Json captured = capture(work, Json::array({Json{{"path", "a.txt"}, {"text", "a"}}}));
  const Json idle = start(project_, Json{{"title", "Idle"}});
  auto recorded = create_version(store(), project_, Json{{"revision", revision(project_)}, {"label", "0.1"}});
  ASSERT_TRUE(recorded) << recorded.error().message;
  const std::string version = (*recorded)["version"];
  ASSERT_TRUE(accept_version(store(), project_, version, Json{{"revision", revision(project_)}}));

  auto history = project_history(store(), project_, "contribution:" + work["id"].get<std::string>(), 0);
  ASSERT_TRUE(history) << history.error().message;
  EXPECT_EQ((*history)["commits"].size(), 1u);  // a limit of 0 is taken as 1
  // The contribution's line has two commits, the capture and the project's first one, so one is
  // left over after a page of one.
  EXPECT_EQ((*history)["hasMore"], true);
  const Json& tip = (*history)["commits"][0];
  EXPECT_EQ(tip["sha"], captured["tip"]);
  EXPECT_EQ(tip["message"], "Capture: Page");
  EXPECT_THAT(tip["parents"], ElementsAre(first_));
  EXPECT_EQ(tip["contributions"],
            (Json::array({Json{{"contributionId", work["id"]}, {"title", "Page"}, {"state", "open"}}})));
  // The version was recorded on main's commit, not on this tip, so it does not show here.
  EXPECT_THAT(tip["versions"], IsEmpty());

  // A limit above 100 is brought down and not refused. Main still has one commit, as the capture
  // went to the contribution's own line.
  auto whole = project_history(store(), project_, "main", 250);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)["commits"].size(), 1u);
  EXPECT_EQ((*whole)["hasMore"], false);
  const Json& root_commit = (*whole)["commits"][0];
  EXPECT_EQ(root_commit["versions"], (Json::array({Json{{"versionId", version}, {"label", "0.1"}, {"accepted", true}}})));
  // A reference to an idle contribution would resolve to this commit, but history lists a
  // contribution just where its captured tip is.
  EXPECT_THAT(root_commit["contributions"], IsEmpty());  // "Idle" captured nothing
  (void)idle;
}

TEST_F(ProjectReadingTest, CompareListsEveryFileAndBoundsThePatches) {
  const Json work = start(project_);
  Json files = Json::array();
  // Two digits make the order by name the same as the order by number, so f00.txt is the first
  // file of the answer. These 41 files alone exceed the limit of 40 patches.
  for (int i = 0; i < 41; ++i) files.push_back(Json{{"path", fmt::format("f{:02}.txt", i)}, {"text", "x\n"}});
  // With its line end the file has 70001 bytes, above the 65536 allowed for one file's patch, and
  // its name sorts after all the small ones.
  files.push_back(Json{{"path", "g-big.txt"}, {"text", std::string(70000, 'y') + "\n"}});
  const Json captured = capture(work, files);
  const std::string to = captured["tip"];

  // Comparing a commit with itself is a valid request that yields empty lists, with the commit as
  // its own merge base.
  auto same = compare_revisions(store(), project_, to, to);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (Json{{"from", to}, {"to", to}, {"mergeBase", to}, {"files", Json::array()},
                         {"patches", Json::object()}, {"truncated", false}}));

  auto compared = compare_revisions(store(), project_, "main", to);
  ASSERT_TRUE(compared) << compared.error().message;
  EXPECT_EQ((*compared)["mergeBase"], first_);
  // The limits apply to the patches and not to the list of files: 41 small files and the big one
  // are all named.
  EXPECT_EQ((*compared)["files"].size(), 42u);
  EXPECT_EQ((*compared)["files"][0],
            (Json{{"path", "f00.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}, {"binary", false}}));
  EXPECT_EQ((*compared)["truncated"], true);
  EXPECT_EQ((*compared)["patches"].size(), 40u);
  EXPECT_FALSE((*compared)["patches"].contains("g-big.txt"));
}

}  // namespace
}  // namespace elvast::corvana
