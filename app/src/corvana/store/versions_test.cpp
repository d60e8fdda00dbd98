/*
 * Runs version requests (record, label, accept) and contribution requests (capture, accept,
 * refresh) against a project store with a Git repository behind it. Captured contributions supply
 * the commits: recording pins one as a version, accepting moves refs/heads/main to it or to a
 * merge, and refreshing brings the moved line into a contribution that started earlier. Requests
 * carry the project revision, so the helpers read it just before the call. Checks compare the JSON
 * answer with what Git and the folders on disk hold.
 */
#include "corvana/store/versions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvana/git/git_command.h"
#include "corvana/git/git_objects.h"
#include "corvana/store/capture.h"
#include "corvana/store/merges.h"
#include "corvana/store/store_test_fixture.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::StoreTest;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class VersionsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("garden")["id"];
  }

  // A contribution with one capture of these files.
  Json captured(std::string_view title, const std::map<std::string, std::string>& files) {
    const Json status = start(project_, Json{{"title", title}});
    Json changes = Json::array();
    for (const auto& [path, text] : files) changes.push_back(Json{{"path", path}, {"text", text}});
    // The answer holds the contribution's id and tip, which later calls need. A failure is
    // reported with ADD_FAILURE because ASSERT macros cannot be used in a function that returns a
    // value; the test then goes on with an empty object.
    auto done = capture_contribution(store(), project_, status["id"].get<std::string>(), Json{{"files", changes}});
    if (!done) ADD_FAILURE() << done.error().message;
    return done.value_or(Json::object());
  }

  // The revision is read at the moment of the call and replaces one already in the body, because a
  // stale number is answered with 409. From the status just the id is used, so a bare object with
  // an id will do.
  std::expected<Json, ApiError> accept(const Json& status, Json body = Json::object()) {
    body["revision"] = revision(project_);
    return accept_contribution(store(), project_, status["id"].get<std::string>(), body);
  }

  std::expected<Json, ApiError> record(Json body) {
    body["revision"] = revision(project_);
    return create_version(store(), project_, body);
  }

  std::string main() { return *resolve_commit(engine(), repository(project_), "refs/heads/main"); }

  std::string project_;
};

TEST_F(VersionsTest, RecordingACommitTwiceFindsItsVersion) {
  // The text has 2,104 characters, two of them spaces at either end. The stored summary is 2,000
  // letters, so trimming comes before the cut; cutting first would leave 1,998.
  auto first = record(Json{{"label", "0.1"}, {"summary", "  " + std::string(2100, 's') + "  "}});
  ASSERT_TRUE(first) << first.error().message;
  const std::string id = (*first)["version"];
  const Json& version = (*first)["versions"][0];
  EXPECT_EQ(version["commit"], main());
  EXPECT_EQ(version["summary"], std::string(2000, 's'));
  EXPECT_EQ(version["recordedBy"], "person:Dana K.");
  EXPECT_EQ(version["accepted"], false);
  auto ref = git_output(engine(), repository(project_), {"rev-parse", "refs/versions/" + id});
  EXPECT_EQ(ref->output, main() + "\n");

  // main has not moved, so this request meets the same commit: the version keeps its id, takes the
  // label 0.2 and the revision rises by one. Events are listed newest first, and the newest is
  // still the recording with its old label.
  const auto before = revision(project_);
  auto again = record(Json{{"label", "0.2"}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["version"], id);
  EXPECT_EQ((*again)["versions"].size(), 1u);
  EXPECT_EQ((*again)["versions"][0]["label"], "0.2");
  EXPECT_EQ((*again)["revision"], before + 1);
  EXPECT_EQ((*again)["events"][0]["kind"], "version.recorded");  // no second event
  EXPECT_EQ((*again)["events"][0]["data"]["label"], "0.1");

  const Json work = captured("work", {{"a.txt", "a"}});
  // 0.2 now belongs to the version of main, so another commit cannot take it. The contribution:
  // form stands for the contribution's tip and stores its id with the version.
  auto labelled = record(Json{{"at", "contribution:" + work["id"].get<std::string>()}, {"label", "0.2"}});
  EXPECT_EQ(failure(labelled), api_error(409, "That label is already used on this project."));
  auto from_contribution = record(Json{{"at", "contribution:" + work["id"].get<std::string>()}});
  ASSERT_TRUE(from_contribution);
  EXPECT_EQ((*from_contribution)["versions"][0]["contributionId"], work["id"]);
  EXPECT_EQ((*from_contribution)["versions"][0]["commit"], work["tip"]);
}

TEST_F(VersionsTest, RequestsAreCheckedInOrder) {
  EXPECT_EQ(failure(create_version(store(), project_, Json{{"revision", 0}, {"name", 1}})),
            api_error(400, "Provide only the supported fields."));
  EXPECT_EQ(failure(create_version(store(), project_, Json::object())),
            api_error(428, "Send the project revision you are looking at."));
  EXPECT_EQ(failure(create_version(store(), project_, Json{{"revision", 0}, {"label", "v1"}})),
            api_error(400, "Use a version label such as 0.1 or 0.1.1."));
  EXPECT_EQ(failure(create_version(store(), project_, Json{{"revision", 3}})),
            api_error(409, "This project changed since you opened it. Refresh before continuing."));
  EXPECT_EQ(failure(label_version(store(), project_, "nope", Json{{"revision", 0}})),
            api_error(404, "That version is not in this project."));
  // Two things are wrong here, a key that accepting does not take and an unknown version. The
  // answer is 400, so keys are checked before the version is looked up.
  EXPECT_EQ(failure(accept_version(store(), project_, "nope", Json{{"revision", 0}, {"label", "1"}})),
            api_error(400, "Provide only the supported fields."));
}

TEST_F(VersionsTest, LabelsAreSetClearedAndUnique) {
  const std::string first = (*record(Json{{"label", "1.0"}}))["version"];
  const Json work = captured("work", {{"a.txt", "a"}});
  const std::string second = (*record(Json{{"at", work["tip"]}}))["version"];
  EXPECT_EQ(failure(label_version(store(), project_, second, Json{{"revision", revision(project_)}, {"label", "1.0"}})),
            api_error(409, "That label is already used on this project."));
  // A version does not clash with its own label. Setting it again still writes an event, unlike
  // the relabel through a repeated recording.
  auto same = label_version(store(), project_, first, Json{{"revision", revision(project_)}, {"label", "1.0"}});
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)["events"][0]["kind"], "version.labelled");
  // A label of blanks counts as none and clears the old one. Versions are listed newest first,
  // which puts the first one at index 1.
  auto cleared = label_version(store(), project_, first, Json{{"revision", revision(project_)}, {"label", "  "}});
  ASSERT_TRUE(cleared);
  EXPECT_EQ((*cleared)["versions"][1]["label"], nullptr);
  EXPECT_EQ((*cleared)["events"][0]["data"], (Json{{"versionId", first}, {"label", nullptr}}));
}

TEST_F(VersionsTest, AcceptingMovesTheAcceptedLineAndSaysHow) {
  const std::string first = main();
  const std::string root_version = (*record(Json::object()))["version"];
  // Both contributions start while main is at the root commit, so their tips are siblings on top
  // of it. Root to ahead is therefore forward, ahead to aside is sideways because neither contains
  // the other, and aside to root is back.
  const Json ahead = captured("ahead", {{"a.txt", "a"}});
  const Json aside = captured("aside", {{"b.txt", "b"}});
  const std::string ahead_version = (*record(Json{{"at", ahead["tip"]}}))["version"];
  const std::string aside_version = (*record(Json{{"at", aside["tip"]}}))["version"];

  auto accept = [&](const std::string& version) {
    auto detail = accept_version(store(), project_, version, Json{{"revision", revision(project_)}});
    if (!detail) ADD_FAILURE() << detail.error().message;
    return detail.value_or(Json::object());
  };
  const Json same = accept(root_version);
  EXPECT_EQ(same["moved"], "same");
  EXPECT_EQ(same["accepted"]["versionId"], root_version);
  EXPECT_EQ(main(), first);
  EXPECT_EQ(accept(ahead_version)["moved"], "forward");
  EXPECT_EQ(main(), ahead["tip"]);
  EXPECT_EQ(accept(aside_version)["moved"], "sideways");
  EXPECT_EQ(main(), aside["tip"]);
  const Json back = accept(root_version);
  EXPECT_EQ(back["moved"], "back");
  EXPECT_EQ(main(), first);
  EXPECT_EQ(back["events"][0]["data"]["from"], aside["tip"]);
  EXPECT_EQ(back["events"][0]["data"]["moved"], "back");
}

TEST_F(VersionsTest, AcceptingAContributionFastForwardsOrMerges) {
  const Json empty = start(project_);
  EXPECT_EQ(failure(accept(empty)), api_error(409, "Nothing has been captured in this contribution yet."));

  // The three are captured before anything is accepted, so they share one base. After first is
  // fast-forwarded, second needs a merge but touches another path, while clash adds a.txt with a
  // different text.
  const Json first = captured("first", {{"a.txt", "a\n"}});
  const Json second = captured("second", {{"b.txt", "b\n"}});
  const Json clash = captured("clash", {{"a.txt", "different\n"}});
  const std::string before = main();

  auto forward = accept(first, Json{{"label", "0.1"}, {"summary", "first"}});
  ASSERT_TRUE(forward) << forward.error().message;
  EXPECT_EQ((*forward)["outcome"], "fast-forward");
  EXPECT_EQ(main(), first["tip"]);
  EXPECT_EQ((*forward)["accepted"]["commit"], first["tip"]);
  EXPECT_EQ((*forward)["accepted"]["label"], "0.1");
  const Json& events = (*forward)["events"];
  EXPECT_EQ(events[0]["kind"], "contribution.accepted");
  EXPECT_EQ(events[0]["data"]["from"], before);
  EXPECT_EQ(events[1]["kind"], "version.recorded");
  EXPECT_EQ(failure(accept(first)), api_error(409, "This contribution was already decided."));

  auto merged = accept(second);
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ((*merged)["outcome"], "merged");
  // %P prints the parents in order: the line accepted so far comes first and the contribution's
  // tip second.
  auto parents = git_output(engine(), repository(project_), {"log", "-1", "--format=%P|%s", main()});
  EXPECT_EQ(parents->output, first["tip"].get<std::string>() + " " + second["tip"].get<std::string>() +
                                 "|Accept second onto the accepted version\n");
  const std::string after_merge = main();

  // A refused accept must change nothing: main stays on the merge and the contribution stays open,
  // so it can still be brought up to date.
  auto refused = accept(clash);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            api_error(409, "Another contribution was accepted since this one started, and they change the same places: "
                           "a.txt. Bring the accepted version into this contribution, resolve, capture, then accept. "
                           "Nothing was changed."));
  EXPECT_EQ(main(), after_merge);
  auto status = contribution_status(store(), project_, clash["id"].get<std::string>());
  EXPECT_EQ((*status)["state"], "open");
}

TEST_F(VersionsTest, RefreshBringsTheAcceptedVersionIn) {
  const Json accepted = captured("accepted", {{"a.txt", "one\n"}});
  const Json behind = captured("behind", {{"b.txt", "b\n"}});
  const Json gone = captured("gone", {{"c.txt", "c\n"}});
  ASSERT_TRUE(accept(accepted));
  auto refresh = [&](const Json& status) {
    return refresh_contribution(store(), project_, status["id"].get<std::string>(),
                                Json{{"revision", revision(project_)}});
  };

  // A refresh replaces the folder, so it is refused while the folder holds something that no
  // capture has. The causes are tried in turn, and b.txt gets its captured text back before the
  // next one.
  write_file(folder_of(behind) / "b.txt", "edited\n");
  EXPECT_EQ(failure(refresh(behind)),
            api_error(409, "The folder has changes that are not captured yet. Capture them first, so nothing is lost."));
  write_file(folder_of(behind) / "b.txt", "b\n");
  // The pattern *.log matches debug.log. The new .gitignore is not captured either, yet the answer
  // names the ignored files.
  write_file(folder_of(behind) / ".gitignore", "*.log\n");
  write_file(folder_of(behind) / "debug.log", "noise");
  EXPECT_EQ(failure(refresh(behind)),
            api_error(409, "The folder contains ignored files. Move those files aside before bringing in the accepted "
                           "version; nothing has changed."));
  fs::remove(folder_of(behind) / ".gitignore");
  fs::remove(folder_of(behind) / "debug.log");
  // A repository's records in the folder would stay behind in the old one.
  fs::create_directories(folder_of(behind) / "lib/.git");
  EXPECT_EQ(failure(refresh(behind)),
            api_error(409, "The folder holds what no capture stores: lib/.git. Move it aside before bringing in the "
                           "accepted version; nothing has changed."));
  fs::remove_all(folder_of(behind) / "lib");

  auto refreshed = refresh(behind);
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // The merge counts as the second capture and the accepted tip becomes the base, so accepting
  // would now be a fast-forward. The former folder is kept under recovery, and a second refresh
  // finds nothing to bring in.
  EXPECT_EQ((*refreshed)["base"], accepted["tip"]);
  EXPECT_EQ((*refreshed)["captures"], 2);
  EXPECT_EQ((*refreshed)["against"]["relation"], "fast-forward");
  EXPECT_EQ(read_file(folder_of(behind) / "a.txt"), "one\n");
  const fs::path previous = (*refreshed)["previousFolder"].get<std::string>();
  EXPECT_EQ(previous.parent_path(), root() / "recovery");
  EXPECT_EQ(read_file(previous / "b.txt"), "b\n");
  EXPECT_EQ(failure(refresh(behind)), api_error(409, "This contribution already includes the accepted version."));

  // A missing folder is simply written anew.
  fs::remove_all(folder_of(gone));
  auto rewritten = refresh(gone);
  ASSERT_TRUE(rewritten) << rewritten.error().message;
  EXPECT_EQ((*rewritten)["previousFolder"], nullptr);
  EXPECT_EQ(read_file(folder_of(gone) / "c.txt"), "c\n");
}

TEST_F(VersionsTest, ConflictedRefreshWaitsForACaptureThatResolvesIt) {
  const Json accepted = captured("accepted", {{"a.txt", "accepted\n"}});
  const Json mine = captured("mine", {{"a.txt", "mine\n"}});
  ASSERT_TRUE(accept(accepted));
  const std::string id = mine["id"];

  // A conflict is not an error here: the call succeeds, the tip stays, and the accepted commit is
  // kept as pendingMerge while a.txt gets markers. Until a capture settles it, both refreshing and
  // accepting are refused.
  auto conflicted = refresh_contribution(store(), project_, id, Json{{"revision", revision(project_)}});
  ASSERT_TRUE(conflicted) << conflicted.error().message;
  EXPECT_EQ((*conflicted)["tip"], mine["tip"]);
  EXPECT_EQ((*conflicted)["pendingMerge"], accepted["tip"]);
  EXPECT_THAT((*conflicted)["conflicts"], ElementsAre("a.txt"));
  EXPECT_EQ((*conflicted)["against"]["relation"], "conflicted");
  EXPECT_THAT(read_file(folder_of(mine) / "a.txt"), HasSubstr("<<<<<<< "));
  EXPECT_NE((*conflicted)["previousFolder"], nullptr);

  EXPECT_EQ(failure(refresh_contribution(store(), project_, id, Json{{"revision", revision(project_)}})),
            api_error(409, "Resolve the conflicts in the folder and capture them first."));
  EXPECT_EQ(failure(accept(mine)),
            api_error(409, "This contribution has unresolved conflicts. Resolve and capture them first."));
  EXPECT_EQ(failure(capture_contribution(store(), project_, id, Json::object())),
            api_error(409, "Conflict markers remain in: a.txt. Resolve them, then capture."));

  // Once the markers are gone, the capture becomes a merge with the contribution's own tip as
  // first parent and the accepted commit as second, the reverse of an accept's merge. main is then
  // an ancestor, hence the fast-forward.
  write_file(folder_of(mine) / "a.txt", "both\n");
  auto resolved = capture_contribution(store(), project_, id, Json::object());
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_THAT((*resolved)["conflicts"], IsEmpty());
  EXPECT_EQ((*resolved)["pendingMerge"], nullptr);
  EXPECT_EQ((*resolved)["base"], accepted["tip"]);
  auto shown = git_output(engine(), repository(project_), {"log", "-1", "--format=%P|%s", (*resolved)["tip"].get<std::string>()});
  EXPECT_EQ(shown->output, mine["tip"].get<std::string>() + " " + accepted["tip"].get<std::string>() +
                               "|Bring the accepted version into mine\n");
  auto done = accept(Json{{"id", id}});
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ((*done)["outcome"], "fast-forward");
}

// The markers are looked for under both Corvana locks, so whatever sits at a
// conflicted path must be read promptly and within bounds.
TEST(ConflictMarkers, OnlyRegularFilesAreReadAndNothingWaits) {
  const fs::path folder = fs::temp_directory_path() / ("markers-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  write_file(folder / "marked.txt", "a\n<<<<<<< mine\nb\n=======\nc\n>>>>>>> theirs\n");
  // A separator line with more text after it is no marker.
  write_file(folder / "clean.txt", "a\n======= not alone\n");
  // Opening a pipe for reading normally waits for a writer, and /dev/zero has no end, so a plain
  // read of either could hang. link leads to a file that does have markers; the expected false
  // shows that links are not followed.
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder / "zeros");
  fs::create_symlink(folder / "marked.txt", folder / "link");
  EXPECT_TRUE(has_conflict_markers(folder, "marked.txt"));
  for (const char* path : {"clean.txt", "pipe", "zeros", "link", "missing"}) {
    EXPECT_FALSE(has_conflict_markers(folder, path)) << path;
  }
  fs::remove_all(folder);
}

TEST_F(VersionsTest, APendingMergeIsCompletedEvenWithAnUnchangedFolder) {
  const Json accepted = captured("accepted", {{"a.txt", "accepted\n"}});
  const Json mine = captured("mine", {{"a.txt", "mine\n"}});
  ASSERT_TRUE(accept(accepted));
  const std::string id = mine["id"];
  ASSERT_TRUE(refresh_contribution(store(), project_, id, Json{{"revision", revision(project_)}}));
  // The person keeps their own side by hand, which happens to be the tip.
  write_file(folder_of(mine) / "a.txt", "mine\n");
  // The folder now matches the tip, so its files alone give nothing to capture. The pending merge
  // must still be closed, or refresh and accept would stay blocked; the capture counts as the
  // second and the base moves to the accepted commit.
  auto completed = capture_contribution(store(), project_, id, Json::object());
  ASSERT_TRUE(completed) << completed.error().message;
  EXPECT_EQ((*completed)["base"], accepted["tip"]);
  EXPECT_EQ((*completed)["captures"], 2);
}

}  // namespace
}  // namespace elvast::corvana
