/*
 * Checks what a capture stores, leaves out or refuses when the work folder holds things git treats
 * specially: nested repositories, names git rejects, ignored files and files that cannot be read.
 * Each test puts files into the folder, directly or through the capture request, and reads the
 * returned status for changed and left-out paths. Where the stored result matters as a whole, the
 * test ends by accepting the contribution and comparing a clone with the expected paths.
 */
#include "corvana/store/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "corvana/git/git_command.h"
#include "corvana/store/merges.h"
#include "corvana/store/contributions.h"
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

using Paths = std::set<std::string>;

// Captures checked the way a person who clones the project would find them:
// by git itself, outside the store.
class CaptureTest : public StoreTest {
 protected:
  // The base SetUp comes first, since making a project and starting a contribution both need its
  // store.
  void SetUp() override {
    StoreTest::SetUp();
    project_ = make_project("garden")["id"];
    work_ = start(project_);
  }

  fs::path folder() const { return folder_of(work_); }
  std::string id() const { return work_["id"]; }

  // With the default empty body no files are sent, and the folder is captured just as it stands.
  std::expected<Json, ApiError> capture(const Json& body = Json::object()) {
    return capture_contribution(store(), project_, id(), body);
  }

  // Builds a request body that keeps the order given; writes({{"a", "x"}}) holds one entry with
  // path "a" and text "x".
  static Json writes(std::initializer_list<std::pair<std::string_view, std::string_view>> files) {
    Json list = Json::array();
    for (const auto& [path, text] : files) list.push_back(Json{{"path", path}, {"text", text}});
    return Json{{"files", list}};
  }

  // The machine's git in the given place, with no configuration of a person's.
  std::string git(const fs::path& place, std::initializer_list<std::string_view> arguments) {
    PreparedCommand command = git_command(engine());
    // These options belong to git itself and must stand before the subcommand. The list ends in
    // "-C", so the place has to be the very next argument. The name and email let a commit succeed
    // on a machine where none are configured.
    for (std::string_view argument : {"-c", "user.name=T", "-c", "user.email=t@x.invalid", "-C"}) {
      command.arguments.emplace_back(argument);
    }
    command.arguments.push_back(place.string());
    for (auto argument : arguments) command.arguments.emplace_back(argument);
    auto ran = run_git_command(std::move(command), "git");
    if (!ran) ADD_FAILURE() << ran.error();
    return ran ? ran->output : "";
  }

  // A repository of its own in a folder of the contribution, as a project
  // generator or a clone of a library makes one.
  void nested_repository(const fs::path& place, bool with_commit) {
    // Files meant for the library must be there before the call, because a commit of nothing
    // fails. Both kinds are worth testing: git add normally records a nested repository with a
    // commit as a link to it, and refuses one that has no commit yet.
    fs::create_directories(place);
    git(place, {"init", "-q"});
    if (with_commit) git(place, {"add", "-A"}), git(place, {"commit", "-q", "-m", "library"});
  }

  // The status lists changes from the base to the tip, so this gives everything captured so far
  // and not just the latest capture.
  static Paths changed_paths(const Json& status) {
    Paths paths;
    for (const auto& change : status["changes"]) paths.insert(change["path"].get<std::string>());
    return paths;
  }

  // Kept as a list, unlike changed_paths, so the tests also pin the order in which names are
  // reported.
  static std::vector<std::string> left_out(const Json& status) {
    std::vector<std::string> paths;
    for (const auto& left : status["uncaptured"]["leftOut"]) paths.push_back(left["path"].get<std::string>());
    return paths;
  }

  // Accepts the contribution, then checks the repository with git's strict
  // check and a clone of the accepted line: it holds exactly `stored`, as
  // plain files with the folder's contents, and nothing git would take for
  // a reference to another repository.
  void expect_accepted_clone_holds(const Paths& stored) {
    // The revision is read afresh because every capture raises it. A failed ASSERT here leaves
    // only this helper, not the calling test.
    auto accepted = accept_contribution(store(), project_, id(), Json{{"revision", revision(project_)}});
    ASSERT_TRUE(accepted) << accepted.error().message;
    auto checked = git_output(engine(), repository(project_), {"fsck", "--strict", "--no-dangling"});
    ASSERT_TRUE(checked) << checked.error().message;
    // Anything git prints as an error or warning fails the test, even if the command itself
    // succeeded.
    EXPECT_EQ(checked->error, "");

    // With -z the records end in a NUL and paths come unquoted, so unusual names can be compared
    // as they are. A record is a mode, a type and a hash, then a tab and the path.
    const std::string listing = git(repository(project_), {"ls-tree", "-r", "-z", "main"});
    Paths listed;
    for (std::string_view rest = listing; !rest.empty();) {
      const auto end = rest.find('\0');
      const std::string_view record = rest.substr(0, end);
      // The mode opens the record, and 160000 is git's mode for a submodule link.
      EXPECT_FALSE(record.starts_with("160000")) << record;
      listed.emplace(record.substr(record.find('\t') + 1));
      // Skips the record and its NUL. A last record without one needs its own case: npos + 1 wraps
      // to 0, nothing would be removed and the loop would never end.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    EXPECT_EQ(listed, stored);

    const fs::path clone = folder_ / "clone";
    git(folder_.path(), {"clone", "-q", repository(project_).string(), clone.string()});
    for (const auto& path : stored) {
      ASSERT_TRUE(fs::is_regular_file(clone / path)) << path;
      EXPECT_EQ(read_file(clone / path), read_file(folder() / path)) << path;
    }
  }

  std::string project_;
  // The status as it was at the start. Captures do not refresh it, so it serves only for the id
  // and the folder.
  Json work_;
};

TEST_F(CaptureTest, ARepositoryInsideTheFolderIsStoredAsItsFiles) {
  write_file(folder() / "lib/a.js", "export const a = 1;\n");
  write_file(folder() / "lib/sub/b.js", "export const b = 2;\n");
  nested_repository(folder() / "lib", true);
  write_file(folder() / "fresh/c.txt", "generated\n");
  nested_repository(folder() / "fresh", false);

  auto captured = capture(writes({{"index.html", "<p>hi</p>"}}));
  ASSERT_TRUE(captured) << captured.error().message;
  const Paths stored{"fresh/c.txt", "index.html", "lib/a.js", "lib/sub/b.js"};
  EXPECT_EQ(changed_paths(*captured), stored);
  EXPECT_THAT(left_out(*captured), ElementsAre("fresh/.git", "lib/.git"));
  EXPECT_EQ((*captured)["uncaptured"]["leftOut"][0]["reason"],
            "A git repository's own records are not stored; the files beside them are.");
  // The nested .git folders are named but not counted, so they do not look like work still waiting
  // to be captured.
  EXPECT_EQ((*captured)["uncaptured"]["count"], 0);
  // Both .git folders are still there, yet a second snapshot gives the same tree.
  EXPECT_EQ(failure(capture()), api_error(409, "Nothing changed in the folder since the last capture."));

  expect_accepted_clone_holds(stored);
}

TEST_F(CaptureTest, NamesGitRefusesAreToldByNameAndNeverBlockACapture) {
  // Names that some file systems take for .git: its Windows short name, forms with a trailing
  // space, dot or stream suffix, and forms with invisible characters that macOS ignores when
  // comparing names.
  for (std::string_view refused : {"git~1/x", "GIT~1", ".git /x", ".git.", ".git::$INDEX_ALLOCATION/config",
                                   ".g\u200cit/config", "a/.git\u200d", "\ufeff.GIT/hooks/x"}) {
    auto answer = capture(writes({{refused, "x"}}));
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error().status, 400) << refused;
    EXPECT_THAT(answer.error().message, HasSubstr(std::string(refused))) << refused;
  }
  // A refused name that had reached the folder would be listed here.
  EXPECT_THAT(left_out(*contribution_status(store(), project_, id())), IsEmpty()) << "nothing was written";

  // The same names put into the folder by other means are left out and
  // named; the rest of the folder is stored, and so is every later capture.
  write_file(folder() / "GIT~1", "x");
  write_file(folder() / "pages/.git\u200c/config", "[core]\n");
  fs::create_directories(folder() / "links");
  fs::create_symlink("elsewhere", folder() / "links/.gitmodules");
  auto captured = capture(writes({{"index.html", "<p>hi</p>"}}));
  ASSERT_TRUE(captured) << captured.error().message;
  // The folder under pages is named once, as a whole, and the config file inside it is not listed
  // separately.
  EXPECT_THAT(left_out(*captured), ElementsAre("GIT~1", "links/.gitmodules", "pages/.git\u200c"));
  EXPECT_EQ((*captured)["uncaptured"]["leftOut"][0]["reason"],
            "Git cannot store a file of this name. Rename it to capture it.");
  // The odd names are still in the folder, which shows that they do not stop later captures
  // either.
  auto again = capture(writes({{"about.html", "<p>us</p>"}}));
  ASSERT_TRUE(again) << again.error().message;
  expect_accepted_clone_holds({"about.html", "index.html"});
}

TEST_F(CaptureTest, FilesTheCaptureWritesAreStoredWhateverTheIgnoreRulesSay) {
  write_file(folder() / ".gitignore", "*.log\nbuild/\n");
  write_file(folder() / "noise.log", "not asked for");
  // debug.log and build/app.js match the ignore rules but are asked for by name; noise.log matches
  // as well and is only lying in the folder, so it stays out.
  auto captured = capture(writes({{"debug.log", "asked for"}, {"build/app.js", "run();"}, {"index.html", "<p>hi</p>"}}));
  ASSERT_TRUE(captured) << captured.error().message;
  const Paths stored{".gitignore", "build/app.js", "debug.log", "index.html"};
  EXPECT_EQ(changed_paths(*captured), stored);
  EXPECT_EQ((*captured)["uncaptured"]["count"], 0);
  EXPECT_THAT(left_out(*captured), IsEmpty()) << "ignored files are not named";

  // Once stored, they stay stored when the folder is captured again.
  write_file(folder() / "build/app.js", "run(2);");
  // No files are named this time, so build/app.js is stored only because the tip already holds it.
  auto edited = capture();
  ASSERT_TRUE(edited) << edited.error().message;
  EXPECT_EQ(changed_paths(*edited), stored);
  expect_accepted_clone_holds(stored);
}

// Run as an ordinary user (a file's mode binds no one as root).
TEST_F(CaptureTest, AFileThatCannotBeReadIsLeftOutByName) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(folder() / "secret.txt", "mine");
  fs::permissions(folder() / "secret.txt", fs::perms::none);
  write_file(folder() / "closed/inner.txt", "mine");
  fs::permissions(folder() / "closed", fs::perms::none);
  auto captured = capture(writes({{"index.html", "<p>hi</p>"}}));
  // Opened again before the first assertion, so a failing test does not leave behind a folder that
  // cannot be cleaned up. secret.txt may stay closed, as deleting a file needs rights on its
  // folder, not on the file.
  fs::permissions(folder() / "closed", fs::perms::owner_all);
  ASSERT_TRUE(captured) << captured.error().message;
  EXPECT_EQ(changed_paths(*captured), Paths{"index.html"});
  EXPECT_THAT(left_out(*captured), ElementsAre("closed", "secret.txt"));
  EXPECT_EQ((*captured)["uncaptured"]["leftOut"][1]["reason"], "This could not be read, so it was not stored.");
}

}  // namespace
}  // namespace elvast::corvana
