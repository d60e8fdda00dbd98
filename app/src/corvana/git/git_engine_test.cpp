/*
 * Checks discovery and the commands built from its result. Most tests put small shell scripts
 * named git into temporary folders, so that versions, failures and the received environment are
 * known exactly; others run the git installed on the machine. Tests that change this process's
 * environment put it back before their first assertion on the output, since a failed ASSERT leaves
 * the test at once.
 */
#include "corvana/git/git_engine.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/agent_folders.h"
#include "corvana/git/git_command.h"
#include "corvana/git/git_test_repository.h"

namespace elvast::corvana {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A stand-in program named git that runs the script given.
fs::path fake_git(const fs::path& folder, std::string_view script) {
  const auto program = folder / "git";
  // Discovery takes a file only when it has an execute bit, so the script needs the mode set below
  // to be found.
  write_file(program, "#!/bin/sh\n" + std::string(script) + "\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

// Without a second argument there are no fixed places, so a git installed on the machine cannot
// slip into the result.
GitSearch search_of(std::optional<std::string> path, std::vector<fs::path> fixed = {}) {
  return GitSearch{std::move(path), std::move(fixed)};
}

TEST(DiscoverGit, PreparesTheEngineFolderAndReadsTheVersion) {
  TempFolder folder;
  // The default search is used here, so this test needs a real git on PATH or in one of the fixed
  // places.
  auto engine = discover_git(folder / "engine");
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(fs::is_directory(folder / "engine/no-hooks"));
  EXPECT_TRUE(fs::is_directory(folder / "engine/tmp"));
  EXPECT_EQ(engine->tmp, folder / "engine/tmp");
  const auto config = read_file(folder / "engine/gitconfig");
  EXPECT_EQ(config, "# Corvana gives git no configuration of its own.\n");
  // 48 characters and one line end: the file is written in binary mode, which adds no carriage
  // return.
  EXPECT_EQ(config.size(), 49u);
  // Only the shape is checked, because the number depends on the git that is installed.
  EXPECT_THAT(engine->version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+.*"));
}

TEST(DiscoverGit, KeepsAnExistingGitconfigWhichGitThenReads) {
  TempFolder folder;
  write_file(folder / "engine/gitconfig", "[corvana]\n\tprobe = kept\n");
  auto engine = discover_git(folder / "engine");
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(read_file(folder / "engine/gitconfig"), "[corvana]\n\tprobe = kept\n");
  PreparedCommand command = git_command(*engine);
  // With --global git reads the file that GIT_CONFIG_GLOBAL names, so the answer "kept" shows that
  // the kept file is the one git is pointed at.
  command.arguments.insert(command.arguments.end(), {"config", "--global", "corvana.probe"});
  auto output = run_git_command(std::move(command), "git");
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->output, "kept\n");
}

TEST(DiscoverGit, GitconfigThatIsAFolderFailsWithTheSystemText) {
  TempFolder folder;
  // A folder is not a regular file, so discovery tries to write the gitconfig, and the failed open
  // supplies the text expected below.
  fs::create_directories(folder / "engine/gitconfig");
  auto engine = discover_git(folder / "engine");
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error(), "Is a directory");
}

TEST(DiscoverGit, SearchPathWinsAndFoldersNamedGitArePassedOver) {
  TempFolder folder;
  fs::create_directories(folder / "first/git");  // a folder, not a program
  fake_git(folder / "second", "echo 'git version 9.1.0.custom'");
  const auto fixed = fake_git(folder / "fixed", "echo 'git version 1.0'");
  // The fixed git would answer 1.0, so reading 9.1.0.custom shows that the search path is tried to
  // its end before the fixed places.
  const std::string path = (folder / "first").string() + ":" + (folder / "second").string();

  auto engine = discover_git(folder / "engine", search_of(path, {fixed}));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->git, folder / "second/git");
  EXPECT_EQ(engine->version, "9.1.0.custom");

  // The search path now holds only the folder named git, and the first fixed place does not exist,
  // so both are passed over before the last one answers.
  auto from_fixed = discover_git(folder / "engine", search_of((folder / "first").string(), {folder / "none", fixed}));
  ASSERT_TRUE(from_fixed) << from_fixed.error();
  EXPECT_EQ(from_fixed->git, fixed);
  EXPECT_EQ(from_fixed->version, "1.0");
}

// A folder an agent may write (a grant, a job's folder) can hold a git the
// agent put there; Corvana runs git outside any wall, so such a folder is
// passed over on the search path and among the fixed places, and git finds
// its own helpers on a PATH without it.
TEST(DiscoverGit, PassesOverAGitAnAgentCouldHavePut) {
  TempFolder folder;
  fake_git(folder / "grant" / "bin", "echo 'git version 6.6.6.planted'");
  const auto fixed_planted = fake_git(folder / "grant" / "fixed", "echo 'git version 6.6.6.planted'");
  fake_git(folder / "system", "echo 'git version 2.39.5'");
  // The link lies outside the grant but leads into it, so comparing the path as written would not
  // be enough to pass it over.
  fs::create_directory_symlink(folder / "grant" / "bin", folder / "linked");
  const std::string path = (folder / "grant/bin").string() + ":" + (folder / "linked").string() + ":" +
                           (folder / "system").string();
  // discover_git takes no list of grants, so the source is set up before the calls and lives until
  // the test ends.
  AgentFolderSource grants([&] { return std::vector<fs::path>{folder / "grant"}; });
  auto engine = discover_git(folder / "engine", search_of(path));
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->git, folder / "system/git");
  // With no search path only the fixed places are tried: the first lies in the grant, the second
  // does not.
  auto fixed = discover_git(folder / "engine", search_of(std::nullopt, {fixed_planted, folder / "system/git"}));
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(fixed->version, "2.39.5");

  // Kept as a string of its own, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", path.c_str(), 1);
  // The engine is put together by hand, since this part is about the PATH a running git receives
  // and not about finding one.
  GitEngine reporter{fake_git(folder / "reporter", "echo \"$PATH\""), "", folder / "engine", folder / "engine/tmp"};
  auto output = run_git_command(git_command(reporter), "git");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(output) << output.error();
  // Three folders went in; the grant's bin and the link to it are gone, and only the system folder
  // is left.
  EXPECT_EQ(output->output, (folder / "system").string() + "\n");
}

TEST(DiscoverGit, ReportsWhyGitIsUnavailable) {
  TempFolder folder;
  // Neither a search path nor a fixed place is given, so the search ends without starting a
  // program.
  auto none = discover_git(folder / "engine", search_of(std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), kGitNotInstalled);

  fake_git(folder / "odd", "printf '  some other build 3\\n'");
  auto odd = discover_git(folder / "engine", search_of((folder / "odd").string()));
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->version, "some other build 3");  // no "git version " to remove: kept whole, trimmed

  // The program is found and starts, but exits with 1; what it wrote to standard error becomes the
  // reason, behind the label.
  fake_git(folder / "broken", "echo 'cannot run' >&2; exit 1");
  auto broken = discover_git(folder / "engine", search_of((folder / "broken").string()));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "git --version: cannot run");
}

TEST(GitCommand, FailureTextsNameTheLabel) {
  TempFolder folder;
  // The script exits with 3 and prints nothing, so there is no text to quote and the message names
  // only the label.
  GitEngine engine{fake_git(folder.path(), "exit 3"), "", folder / "engine", folder / "engine/tmp"};
  EXPECT_EQ(run_git_command(git_command(engine), "git add").error(), "git add failed.");

  // The spaces in front and the line ends behind the text are trimmed before it follows the label.
  engine.git = fake_git(folder / "loud", "echo '  fatal: no\n' >&2; exit 128");
  EXPECT_EQ(run_git_command(git_command(engine), "git add").error(), "git add: fatal: no");

  // Nothing can be started at this path, which reads differently from a git that ran and failed.
  engine.git = folder / "missing/git";
  EXPECT_EQ(run_git_command(git_command(engine), "git init").error(),
            "git init could not start (No such file or directory).");
  // git_output reports the same start failure as an API error with status 500, with the text
  // inside a sentence.
  auto through_output = git_output(engine, folder / "repo.git", {"status"});
  ASSERT_FALSE(through_output);
  EXPECT_EQ(through_output.error(),
            api_error(500, "Git could not complete this (git could not start (No such file or directory).)."));
}

// A stand-in git that reports what it was given shows the isolated form:
// only the fixed variables, then the arguments in their fixed order.
TEST(GitCommand, GitSeesOnlyTheIsolatedEnvironmentAndArguments) {
  // Both variables set below would steer a git that inherited them. GIT_DIR has to be missing from
  // the result, and XDG_CONFIG_HOME has to carry the engine's value instead.
  TempFolder folder;
  ::setenv("GIT_DIR", "/should/not/leak", 1);
  ::setenv("XDG_CONFIG_HOME", "/home/someone/.config", 1);
  const auto home = folder / "engine";
  // The script prints its sorted environment, a line "--" and then one argument per line; the test
  // cuts the output at that line.
  GitEngine engine{fake_git(folder.path(), "env | sort; echo --; for a in \"$@\"; do echo \"$a\"; done"), "", home,
                   home / "tmp"};
  auto output = run_git_command(git_command(engine, folder / "p.git"), "git");
  ::unsetenv("GIT_DIR");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(output) << output.error();
  const std::string text = output->output;
  const auto divider = text.find("--\n");
  ASSERT_NE(divider, std::string::npos);

  std::vector<std::string> variables;
  std::istringstream environment(text.substr(0, divider));
  for (std::string line; std::getline(environment, line);) {
    const auto name = line.substr(0, line.find('='));
    if (name != "PWD" && name != "SHLVL" && name != "_") variables.push_back(line);  // the shell's own
  }
  std::vector<std::string> expected = {
      "GIT_ASKPASS=",
      "GIT_ATTR_NOSYSTEM=1",
      "GIT_COMMITTER_EMAIL=corvana@elvast.invalid",
      "GIT_COMMITTER_NAME=Elvast Corvana",
      "GIT_CONFIG_GLOBAL=" + (home / "gitconfig").string(),
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_OPTIONAL_LOCKS=0",
      "GIT_TERMINAL_PROMPT=0",
      "HOME=" + home.string(),
      "LC_ALL=C",
  };
  // PATH is the one variable here that is passed on changed: folders an agent may write are taken
  // out.
  if (const char* path = std::getenv("PATH")) expected.push_back("PATH=" + path_outside_agent_folders(path));
  // These are expected only when this process has them, with their values unchanged.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) expected.push_back(std::string(name) + "=" + value);
  }
  expected.push_back("XDG_CONFIG_HOME=" + (home / "no-hooks").string());
  // LC_ALL=C also reaches the sort in the script, which therefore orders by bytes as std::sort
  // does here.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(variables, expected);

  std::vector<std::string> arguments;
  // Skips the three characters of the divider: two dashes and the line end.
  std::istringstream lines(text.substr(divider + 3));
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  EXPECT_THAT(arguments,
              ElementsAre("--no-pager", "-c", "core.hooksPath=" + (home / "no-hooks").string(), "-c",
                          "credential.helper=", "-c", "core.autocrlf=false", "-c", "core.symlinks=false", "-c",
                          "core.longpaths=true", "-c", "core.protectNTFS=true", "-c", "core.fsmonitor=false", "-c",
                          "gc.auto=0", "-c", "maintenance.auto=false", "-c", "diff.external=", "-c",
                          "safe.directory=*", "--git-dir=" + (folder / "p.git").string()));
}

TEST(GitCommand, CommitsNameTheFixedCommitterWhateverTheConfigurationSays) {
  testing::GitTestRepository repo;
  // Git prefers the GIT_COMMITTER variables to user.name and user.email, so this configuration
  // must not show in the commit.
  write_file(repo.engine().home / "gitconfig", "[user]\n\tname = Someone Else\n\temail = else@example.com\n");
  const auto commit = repo.commit({{"a.txt", "a"}});
  // %cn and %ce are the committer, %an and %ae the author; only the committer is the fixed one.
  auto shown = git_output(repo.engine(), repo.repository(), {"log", "-1", "--format=%cn <%ce> / %an <%ae>", commit});
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(shown->output, "Elvast Corvana <corvana@elvast.invalid> / Tester <t@x.invalid>\n");
}

}  // namespace
}  // namespace elvast::corvana
