/*
 * Takes contributions through start, capture, accept, reject and reopen, with the store and the
 * project's git repository behind them. A call returns a status object, and the helpers pass its
 * id to the next call. The results are checked in that status, the work folder on disk, the
 * commits and refs in git, and the project's event log. Accepting, rejecting and reopening need
 * the project's current revision, so the tests ask for it at the call instead of keeping a number.
 */
#include "corvana/store/contributions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "corvana/git/git_command.h"
#include "corvana/store/capture.h"
#include "corvana/store/merges.h"
#include "corvana/store/store_test_fixture.h"
#include "corvana/store/versions.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::StoreTest;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives each test its own project. The helpers read nothing but the id from the status they are
// given, so a status returned before later captures still names the right contribution.
class ContributionsTest : public StoreTest {
 protected:
  // Overriding SetUp replaces the base one, so it is called by hand, and first, because the
  // project is made through the fixture.
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("garden")["id"];
  }

  // Returns the status after the capture. A refusal is recorded without stopping the test, since a
  // fatal assertion needs a function that returns void; the test goes on with an empty object.
  Json capture(const Json& status, Json body = Json::object()) {
    auto captured = capture_contribution(store(), project_, status["id"].get<std::string>(), body);
    if (!captured) ADD_FAILURE() << captured.error().message;
    return captured.value_or(Json::object());
  }

  // For captures that must be refused: gives the error so that a test can compare it with the one
  // it expects.
  ApiError capture_failure(const Json& status, const Json& body) {
    return failure(capture_contribution(store(), project_, status["id"].get<std::string>(), body));
  }

  // The list a capture takes under `files`, with one entry: write("a.txt", "a") gives [{"path":
  // "a.txt", "text": "a"}].
  static Json write(std::string_view path, std::string_view text) {
    return Json::array({Json{{"path", path}, {"text", text}}});
  }

  // Accepts the contribution straight away, for tests that need the
  // accepted line to move.
  void accept(const Json& status) {
    // The revision is read at the call because each change of the project adds one to it, so a
    // number kept from earlier would no longer match.
    auto accepted = accept_contribution(store(), project_, status["id"].get<std::string>(),
                                        Json{{"revision", revision(project_)}});
    // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs on.
    ASSERT_TRUE(accepted) << accepted.error().message;
  }

  std::string project_;
};

// The first contribution is accepted only to put a file on the accepted line, so that the second
// one starts from a base that is not empty.
TEST_F(ContributionsTest, ANewContributionHoldsTheBaseFilesAndHasNothingCaptured) {
  const Json first = start(project_);
  capture(first, Json{{"files", write("index.html", "<p>one</p>")}});
  accept(first);

  // Two spaces and 200 letters show that trimming comes before the cut: 120 letters remain, where
  // cutting first would leave 118.
  const Json status = start(project_, Json{{"title", "  " + std::string(200, 't')}});
  EXPECT_EQ(status["title"], std::string(120, 't'));
  EXPECT_EQ(status["state"], "open");
  EXPECT_EQ(status["captured"], false);
  EXPECT_EQ(status["captures"], 0);
  // Until the first capture the tip is the base commit itself.
  EXPECT_EQ(status["base"], status["tip"]);
  // The body names no actor, so the contribution gets the default person.
  EXPECT_EQ(status["actor"], (Json{{"kind", "person"}, {"name", "Dana K."}}));
  EXPECT_EQ(status["against"]["relation"], "nothing-captured");
  // The whole object is compared, so a key added to `uncaptured` also has to be added here.
  EXPECT_EQ(status["uncaptured"], (Json{{"folderPresent", true}, {"changed", Json::array()}, {"count", 0}, {"leftOut", Json::array()}}));
  EXPECT_THAT(status["changes"], IsEmpty());
  EXPECT_EQ(status["folder"], (root() / "work" / status["id"].get<std::string>()).string());
  EXPECT_EQ(status["projectRevision"], revision(project_));
  EXPECT_EQ(read_file(folder_of(status) / "index.html"), "<p>one</p>");
  // rev-parse ends its output with a newline, which the expected text therefore carries too.
  auto ref = git_output(engine(), repository(project_), {"rev-parse", "refs/contributions/" + status["id"].get<std::string>()});
  EXPECT_EQ(ref->output, status["tip"].get<std::string>() + "\n");
}

TEST_F(ContributionsTest, StartChecksItsBodyBeforeAnythingElse) {
  // The project does not exist and `name` is not a supported field. Getting 400 for the field
  // shows that the body is checked before the project is looked up.
  EXPECT_EQ(failure(start_contribution(store(), "nope", Json{{"title", "x"}, {"name", "y"}})),
            api_error(400, "Provide only the supported fields."));
  EXPECT_EQ(failure(start_contribution(store(), project_, Json{{"title", "   "}})),
            api_error(400, "Give the contribution a short title: what it sets out to do."));
  EXPECT_EQ(failure(start_contribution(store(), project_, Json{{"title", "x"}, {"actor", "Sam"}})).status, 400);
  EXPECT_EQ(failure(start_contribution(store(), project_, Json{{"title", "x"}, {"base", "Version:1"}})),
            api_error(400, "Name a version, a contribution or an exact commit."));
  // A revision that is no integer is not compared; an integer must match.
  EXPECT_TRUE(start_contribution(store(), project_, Json{{"title", "x"}, {"revision", "7"}}));
  // 7.5 is a number but no integer, so it is not compared either, and a base that is not text does
  // not stop the start.
  EXPECT_TRUE(start_contribution(store(), project_, Json{{"title", "x"}, {"revision", 7.5}, {"base", 3}}));
  // This needs 7 to differ from the project's revision at this point. More successful changes
  // added above could bring the revision to 7 and make the start succeed.
  EXPECT_EQ(failure(start_contribution(store(), project_, Json{{"title", "x"}, {"revision", 7}})),
            api_error(409, "This project changed since you opened it. Refresh before continuing."));
  const Json agent = start(project_, Json{{"actor", {{"kind", "agent"}, {"name", "Tibrel"}}}, {"base", ""}});
  EXPECT_EQ(agent["actor"]["name"], "Tibrel");
  auto detail = read_project_detail(store(), project_);
  // Events come newest first, so index 0 is the start just made.
  EXPECT_EQ((*detail)["events"][0]["actor"], "agent:Tibrel");
  // Three starts succeeded: the two with an uncompared revision and the agent's. The refused ones
  // left no open contribution behind.
  EXPECT_EQ((*detail)["openContributions"], 3);
}

TEST_F(ContributionsTest, RejectAndReopenMoveBetweenTheirStates) {
  const Json status = start(project_);
  const std::string id = status["id"];
  // A missing revision is answered with 428, apart from the 409 for one that does not match.
  EXPECT_EQ(failure(reject_contribution(store(), project_, id, Json::object())),
            api_error(428, "Send the project revision you are looking at."));
  // The right revision is sent so that the refusal can only come from the state.
  EXPECT_EQ(failure(reopen_contribution(store(), project_, id, Json{{"revision", revision(project_)}})),
            api_error(409, "Only a rejected contribution can be reopened."));
  auto rejected = reject_contribution(store(), project_, id, Json{{"revision", revision(project_)}, {"reason", "  "}});
  ASSERT_TRUE(rejected) << rejected.error().message;
  EXPECT_EQ((*rejected)["state"], "rejected");
  // A reason of spaces alone is trimmed away: the status shows null, while the event checked below
  // holds an empty text.
  EXPECT_EQ((*rejected)["decisionReason"], nullptr);
  EXPECT_NE((*rejected)["decidedAt"], nullptr);
  EXPECT_EQ((*rejected)["against"]["relation"], "rejected");
  EXPECT_THAT((*rejected)["against"]["conflicts"], IsEmpty());
  auto detail = read_project_detail(store(), project_);
  EXPECT_EQ((*detail)["events"][0]["data"]["reason"], "");
  EXPECT_EQ(failure(reject_contribution(store(), project_, id, Json{{"revision", revision(project_)}})),
            api_error(409, "This contribution was already decided."));
  EXPECT_EQ(capture_failure(status, Json{{"files", write("a.txt", "a")}}),
            api_error(409, "This contribution was decided. Reopen it to keep working on it."));

  // Reopening changes the state but does not bring the folder back, as both `folderPresent` values
  // below show.
  fs::remove_all(folder_of(status));
  auto reopened = reopen_contribution(store(), project_, id, Json{{"revision", revision(project_)}});
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ((*reopened)["state"], "open");
  EXPECT_EQ((*reopened)["decidedAt"], nullptr);
  EXPECT_EQ((*reopened)["folderPresent"], false);
  EXPECT_EQ((*reopened)["uncaptured"]["folderPresent"], false);
  // The contribution is open by now, so its state would refuse this as well. The answer about the
  // revision shows that the revision is checked first.
  EXPECT_EQ(failure(reopen_contribution(store(), project_, id, Json{{"revision", 0}})),
            api_error(409, "This project changed since you opened it. Refresh before continuing."));
}

TEST_F(ContributionsTest, CaptureRecordsTheFolderAsTheNextCommit) {
  const Json status = start(project_, Json{{"title", "Home page"}});
  // The folder still equals the tip, so the capture is refused and no empty commit is made.
  EXPECT_EQ(capture_failure(status, Json::object()), api_error(409, "Nothing changed in the folder since the last capture."));

  // Written straight into the folder, past the capture call. It shows up as uncaptured, while
  // `changes` stays empty because it compares base and tip.
  write_file(folder_of(status) / "notes.txt", "draft");
  auto waiting = contribution_status(store(), project_, status["id"].get<std::string>());
  EXPECT_EQ((*waiting)["uncaptured"]["count"], 1);
  EXPECT_EQ((*waiting)["uncaptured"]["changed"][0], (Json{{"path", "notes.txt"}, {"status", "added"}}));
  EXPECT_THAT((*waiting)["changes"], IsEmpty());

  // One capture takes both the file sent in the body and the one already waiting in the folder.
  const Json captured = capture(status, Json{{"files", write("index.html", "<p>hi</p>\n")}});
  EXPECT_EQ(captured["captures"], 1);
  EXPECT_EQ(captured["captured"], true);
  EXPECT_EQ(captured["uncaptured"]["count"], 0);
  EXPECT_EQ(captured["against"]["relation"], "fast-forward");
  // "draft" has no newline at its end but still counts as one added line.
  EXPECT_EQ(captured["changes"],
            (Json::array({Json{{"path", "index.html"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}},
                          Json{{"path", "notes.txt"}, {"status", "added"}, {"additions", 1}, {"deletions", 0}}})));
  auto shown = git_output(engine(), repository(project_), {"log", "-1", "--format=%s|%an", captured["tip"].get<std::string>()});
  // Without a message the title is used after "Capture: ". Git drops a dot at the end of an author
  // name, so "Dana K." becomes "Dana K".
  EXPECT_EQ(shown->output, "Capture: Home page|Dana K\n");

  // No actor key: the contribution's own actor; actor null: the person.
  const Json agent = start(project_, Json{{"actor", {{"kind", "agent"}, {"name", "Tibrel"}}}});
  const Json by_agent = capture(agent, Json{{"files", write("a.txt", "a")}, {"message", "  mine  "}});
  shown = git_output(engine(), repository(project_), {"log", "-1", "--format=%s|%an <%ae>", by_agent["tip"].get<std::string>()});
  EXPECT_EQ(shown->output, "mine|Tibrel <tibrel@agent.elvast.invalid>\n");
  const Json by_person = capture(agent, Json{{"files", write("a.txt", "b")}, {"actor", nullptr}});
  shown = git_output(engine(), repository(project_), {"log", "-1", "--format=%an", by_person["tip"].get<std::string>()});
  EXPECT_EQ(shown->output, "Dana K\n");
  auto detail = read_project_detail(store(), project_);
  EXPECT_EQ((*detail)["events"][0]["kind"], "contribution.captured");
  // The event log keeps the name as given, with the dot that the commit author lost.
  EXPECT_EQ((*detail)["events"][0]["actor"], "person:Dana K.");
  // Index 1 is the agent's capture, one step older than the person's; its message was stored
  // trimmed.
  EXPECT_EQ((*detail)["events"][1]["data"]["message"], "mine");
}

TEST_F(ContributionsTest, FileChangesAreCheckedAndAppliedInOrder) {
  const Json status = start(project_);
  const fs::path folder = folder_of(status);
  Json many = Json::array();
  // 201 files are one more than a capture takes. That f0.txt is absent afterwards shows that the
  // count is checked before the first write.
  for (int i = 0; i < 201; ++i) many.push_back(Json{{"path", "f" + std::to_string(i) + ".txt"}, {"text", "x"}});
  EXPECT_EQ(capture_failure(status, Json{{"files", many}}), api_error(400, "Write up to 200 files in one capture."));
  EXPECT_FALSE(fs::exists(folder / "f0.txt"));
  // Dropping the last entry leaves exactly 200, which is allowed. This capture also creates the
  // f0.txt that is removed further down.
  many.erase(many.size() - 1);
  EXPECT_TRUE(capture_contribution(store(), project_, status["id"].get<std::string>(), Json{{"files", many}}));

  EXPECT_EQ(capture_failure(status, Json{{"files", "a.txt"}}),
            api_error(400, "Send files as a list of {path, text} or {path, remove}."));
  const ApiError outside = api_error(400, "Use a relative path inside the project.");
  // Covers a parent step, an absolute path, a backslash, a colon, an empty part, a "." part and
  // git's own directory in capitals.
  for (const char* path : {"../x", "/x", "a\\b", "a:b", "a//b", "./a", ".GIT/config"}) {
    EXPECT_EQ(capture_failure(status, Json{{"files", write(path, "x")}}), outside) << path;
  }
  EXPECT_EQ(capture_failure(status, Json{{"files", Json::array({Json{{"text", "x"}}})}}),
            api_error(400, "Each file needs a path."));
  // `remove` set to false does not ask for a removal, so the entry counts as a write and lacks its
  // text.
  EXPECT_EQ(capture_failure(status, Json{{"files", Json::array({Json{{"path", "a"}, {"remove", false}}})}}),
            api_error(400, "Each file needs its text."));
  // 2097153 bytes is one more than 2 MiB (2 * 1024 * 1024 = 2097152); a file of exactly that size
  // passes below.
  EXPECT_EQ(capture_failure(status, Json{{"files", write("big.txt", std::string(2097153, 'b'))}}),
            api_error(413, "big.txt is too large to write this way."));

  // A link inside the folder never carries a write outside it.
  fs::create_directories(folder_ / "elsewhere");
  fs::create_directory_symlink(folder_ / "elsewhere", folder / "out");
  EXPECT_EQ(capture_failure(status, Json{{"files", write("out/x.txt", "x")}}), outside);
  EXPECT_FALSE(fs::exists(folder_ / "elsewhere/x.txt"));
  // Removes the link and not the directory it points to, so that the link plays no part in the
  // next capture.
  fs::remove(folder / "out");

  // Four edge cases in one capture: missing parent folders are made, an empty text gives an empty
  // file, the largest size is taken, and removing a file that never existed is no error.
  const Json captured = capture(status, Json{{"files", Json::array({
      Json{{"path", "a/b/c.txt"}, {"text", ""}},
      Json{{"path", "exact.txt"}, {"text", std::string(2097152, 'e')}},
      Json{{"path", "f0.txt"}, {"remove", true}},
      Json{{"path", "never-there.txt"}, {"remove", true}},
  })}});
  EXPECT_TRUE(fs::is_regular_file(folder / "a/b/c.txt"));
  EXPECT_EQ(fs::file_size(folder / "exact.txt"), 2097152u);
  EXPECT_FALSE(fs::exists(folder / "f0.txt"));
  // Only the 200-file capture and this one count; the refused ones in between added nothing.
  EXPECT_EQ(captured["captures"], 2);
}

TEST_F(ContributionsTest, AMissingFolderIsRecreatedOnlyForAFileChange) {
  const Json status = start(project_);
  capture(status, Json{{"files", write("keep.txt", "kept")}});
  fs::remove_all(folder_of(status));
  // Without a file to write the capture is refused, so a lost folder is not recorded as the
  // removal of keep.txt.
  EXPECT_EQ(capture_failure(status, Json::object()),
            api_error(409, "This contribution's folder is missing. Nothing was captured."));
  auto missing = contribution_status(store(), project_, status["id"].get<std::string>());
  EXPECT_EQ((*missing)["folderPresent"], false);
  // A missing folder reports no uncaptured files, while `changes` still lists keep.txt because it
  // is read from the commits.
  EXPECT_EQ((*missing)["uncaptured"]["count"], 0);
  EXPECT_EQ((*missing)["changes"].size(), 1u);
  // A file change brings the folder back from the tip first: keep.txt returns with its text, and
  // new.txt joins it in the second commit.
  const Json captured = capture(status, Json{{"files", write("new.txt", "n")}});
  EXPECT_EQ(read_file(folder_of(status) / "keep.txt"), "kept");
  EXPECT_EQ(captured["captures"], 2);
}

TEST_F(ContributionsTest, RelationsFollowTheAcceptedLine) {
  const Json base = start(project_);
  capture(base, Json{{"files", write("shared.txt", "one\ntwo\nthree\n")}});
  accept(base);

  // All three start before another one is accepted, so they share one base commit.
  const Json clean = start(project_, Json{{"title", "clean"}});
  const Json clash = start(project_, Json{{"title", "clash"}});
  const Json winner = start(project_, Json{{"title", "winner"}});
  capture(clean, Json{{"files", write("other.txt", "o\n")}});
  // This and the winner both rewrite the first line of shared.txt, "one", in different ways, which
  // is what makes them clash later.
  capture(clash, Json{{"files", write("shared.txt", "uno\ntwo\nthree\n")}});
  const Json ahead = capture(winner, Json{{"files", write("shared.txt", "ONE\ntwo\nthree\n")}});
  // The accepted line still stands at the winner's base, so it can simply move forward to this
  // tip.
  EXPECT_EQ(ahead["against"]["relation"], "fast-forward");
  accept(winner);

  // Asks for the status anew, because accepting the winner changes how the others stand although
  // they did not change themselves.
  auto relation = [&](const Json& status) {
    return (*contribution_status(store(), project_, status["id"].get<std::string>()))["against"];
  };
  // The accepted line moved on, but only in shared.txt, which this contribution did not touch.
  EXPECT_EQ(relation(clean)["relation"], "mergeable");
  const Json conflicted = relation(clash);
  EXPECT_EQ(conflicted["relation"], "conflicts");
  EXPECT_THAT(conflicted["conflicts"], ElementsAre("shared.txt"));
  EXPECT_EQ(relation(winner)["relation"], "accepted");
}

}  // namespace
}  // namespace elvast::corvana
