#include "devices/claude/job_claude_state.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/json_file.h"
#include "core/temp_folder.h"
#include "core/test_support.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

Json sign_in(std::string token, std::int64_t expires, std::string plan = "max") {
  return Json{{"claudeAiOauth",
               {{"accessToken", "access-" + token},
                {"refreshToken", "refresh-" + token},
                {"expiresAt", expires},
                {"scopes", {"user:inference"}},
                {"subscriptionType", plan}}}};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

unsigned mode_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 0777;
}

class JobClaudeStateTest : public ::testing::Test {
 protected:
  JobClaudeStateTest() {
    Json credentials = sign_in("old", 1000);
    credentials["mcpOAuth"] = Json{{"server", "a token of the person's MCP server"}};
    write(person_.folder / ".credentials.json", credentials.dump());
    write(person_.settings, Json{{"oauthAccount", {{"emailAddress", "me@example.com"}}},
                                 {"hasCompletedOnboarding", true},
                                 {"mcpServers", {{"mine", {{"command", "my-server"}}}}},
                                 {"projects", {{"/home/me/secret-project", Json::object()}}}}
                                .dump());
  }

  Json person_sign_in() { return read_json_file(person_.folder / ".credentials.json").value(); }

  TempFolder folder_;
  ClaudeStatePlaces person_{folder_ / "home" / ".claude", folder_ / "home" / ".claude.json"};
  fs::path job_ = folder_ / "delivery" / "claude-state" / "job-1";
};

TEST(ClaudeStatePlaces, ThePersonsStateIsWhereTheirClaudeCodeKeepsIt) {
  EXPECT_EQ(person_claude_state({{"HOME", "/home/me"}}).folder, "/home/me/.claude");
  EXPECT_EQ(person_claude_state({{"HOME", "/home/me"}}).settings, "/home/me/.claude.json");
  const auto configured = person_claude_state({{"HOME", "/home/me"}, {"CLAUDE_CONFIG_DIR", "/srv/claude"}});
  EXPECT_EQ(configured.folder, "/srv/claude");
  EXPECT_EQ(configured.settings, "/srv/claude/.claude.json");
  EXPECT_EQ(person_claude_state({{"HOME", "/home/me"}, {"CLAUDE_CONFIG_DIR", "relative"}}).folder, "/home/me/.claude");
  EXPECT_TRUE(person_claude_state({}).folder.empty());
}

// The job gets the Claude account's tokens and who is signed in, privately,
// and nothing else of the person's state: not their MCP servers' tokens, not
// their projects.
TEST_F(JobClaudeStateTest, TheJobIsGivenOnlyTheSignIn) {
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  EXPECT_EQ(mode_of(job_), 0700u);
  EXPECT_EQ(mode_of(job_ / ".credentials.json"), 0600u);
  EXPECT_EQ(read_json_file(job_ / ".credentials.json"), sign_in("old", 1000));
  EXPECT_EQ(read_json_file(job_ / ".claude.json"),
            (Json{{"oauthAccount", {{"emailAddress", "me@example.com"}}}, {"hasCompletedOnboarding", true}}));
  // What Claude Code keeps of the job's session stays for the next start; a
  // person who signed out leaves the job signed out.
  write(job_ / "projects" / "session.jsonl", "{}");
  fs::remove(person_.folder / ".credentials.json");
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  EXPECT_TRUE(fs::exists(job_ / "projects" / "session.jsonl"));
  EXPECT_FALSE(fs::exists(job_ / ".credentials.json"));
}

// What the job's folder holds after its session is the agent's to write, so
// the person's sign-in takes from it only a refresh of the very sign-in the
// job was given, and only its tokens and expiry.
TEST_F(JobClaudeStateTest, ARefreshIsHandedBackAndNothingElse) {
  struct Case {
    std::string name;
    std::string job_file;  // what the job's folder holds at the end
    bool handed_back;
  };
  const std::vector<Case> cases = {
      {"a refresh", sign_in("new", 2000).dump(), true},
      {"an expiry no later", sign_in("new", 1000).dump(), false},
      {"another plan", sign_in("new", 2000, "free").dump(), false},
      {"no refresh token", Json{{"claudeAiOauth", {{"accessToken", "a"}, {"expiresAt", 2000}}}}.dump(), false},
      {"an expiry that is text", Json{{"claudeAiOauth", {{"accessToken", "a"}, {"refreshToken", "r"},
                                                        {"expiresAt", "2000"}}}}.dump(),
       false},
      {"not JSON", "{\"claudeAiOauth\":", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json before = sign_in("old", 1000);
    before["mcpOAuth"] = Json{{"server", "kept"}};
    write(person_.folder / ".credentials.json", before.dump());
    ASSERT_TRUE(prepare_job_claude_state(job_, person_));
    write(job_ / ".credentials.json", c.job_file);
    EXPECT_EQ(hand_back_refreshed_sign_in(job_, person_), c.handed_back);
    if (!c.handed_back) {
      EXPECT_EQ(person_sign_in(), before);
      continue;
    }
    Json after = sign_in("new", 2000);
    after["mcpOAuth"] = Json{{"server", "kept"}};
    EXPECT_EQ(person_sign_in(), after);
    EXPECT_EQ(mode_of(person_.folder / ".credentials.json"), 0600u);
    // Handed back once: the same file again changes nothing more.
    EXPECT_FALSE(hand_back_refreshed_sign_in(job_, person_));
  }
}

// A person who keeps their sign-in file elsewhere and links it into their
// state (a folder of their own settings) keeps the link: the refresh goes to
// the file it leads to, as their own `claude` writes it.
TEST_F(JobClaudeStateTest, ARefreshHandedBackKeepsThePersonsLink) {
  const fs::path kept = folder_ / "dotfiles" / "claude-credentials.json";
  write(kept, sign_in("old", 1000).dump());
  fs::remove(person_.folder / ".credentials.json");
  fs::create_symlink(kept, person_.folder / ".credentials.json");
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  write(job_ / ".credentials.json", sign_in("new", 2000).dump());
  EXPECT_TRUE(hand_back_refreshed_sign_in(job_, person_));
  EXPECT_TRUE(fs::is_symlink(person_.folder / ".credentials.json"));
  EXPECT_EQ(read_json_file(kept), sign_in("new", 2000));
}

TEST_F(JobClaudeStateTest, ASignInOfThePersonsOwnSinceTheStartIsKept) {
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  write(job_ / ".credentials.json", sign_in("job", 3000).dump());
  // The person signed in anew in a terminal while the job ran.
  write(person_.folder / ".credentials.json", sign_in("theirs", 2000).dump());
  EXPECT_FALSE(hand_back_refreshed_sign_in(job_, person_));
  EXPECT_EQ(person_sign_in(), sign_in("theirs", 2000));
  // Signed out since: nothing is brought back either.
  fs::remove(person_.folder / ".credentials.json");
  EXPECT_FALSE(hand_back_refreshed_sign_in(job_, person_));
  EXPECT_FALSE(fs::exists(person_.folder / ".credentials.json"));
}

// A job begun while Claude Code kept its sessions in the person's state
// continues that session from its own folder; an id that is not Claude
// Code's own form names no file of the person's.
TEST_F(JobClaudeStateTest, AnEarlierSessionOfTheJobIsCarriedOver) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write(person_.folder / "projects" / "-srv-work-timer" / (id + ".jsonl"), "{\"type\":\"user\"}\n");
  write(person_.folder / "projects" / "-srv-work-timer" / "other.jsonl", "{}");
  write(person_.folder / "secret.jsonl", "the person's");
  ASSERT_TRUE(prepare_job_claude_state(job_, person_, id));
  const fs::path carried = job_ / "projects" / "-srv-work-timer" / (id + ".jsonl");
  EXPECT_EQ(elvast::testing::read_test_file(carried), "{\"type\":\"user\"}\n");
  EXPECT_EQ(mode_of(carried), 0600u);
  // The job's own copy is what continues from then on.
  write(carried, "the job's own");
  ASSERT_TRUE(prepare_job_claude_state(job_, person_, id));
  EXPECT_EQ(elvast::testing::read_test_file(carried), "the job's own");
  for (const std::string bad : {"../secret", "../../secret", "other"}) {
    ASSERT_TRUE(prepare_job_claude_state(job_, person_, bad));
  }
  EXPECT_FALSE(fs::exists(job_ / "secret.jsonl"));
  EXPECT_FALSE(fs::exists(job_ / "projects" / "-srv-work-timer" / "other.jsonl"));
}

// The job's folder is the agent's: a link it left where the carried session
// goes (the projects folder, or the project's folder in it) leads out of its
// wall, and the carried session is not written through it.
TEST_F(JobClaudeStateTest, AnEarlierSessionIsNotCarriedThroughALinkOfTheJobs) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  write(person_.folder / "projects" / "-srv-work-timer" / (id + ".jsonl"), "{\"type\":\"user\"}\n");
  const fs::path outside = folder_ / "outside";
  fs::create_directories(outside / "-srv-work-timer");
  for (const fs::path& link : {job_ / "projects", job_ / "projects" / "-srv-work-timer"}) {
    fs::remove_all(job_);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(link == job_ / "projects" ? outside : outside / "-srv-work-timer", link);
    SCOPED_TRACE(link.string());
    ASSERT_TRUE(prepare_job_claude_state(job_, person_, id));
    EXPECT_FALSE(fs::exists(outside / "-srv-work-timer" / (id + ".jsonl")));
    EXPECT_TRUE(fs::is_empty(outside / "-srv-work-timer"));
  }
}

// A link the agent left in place of the job's sign-in is not followed: the
// runner would otherwise read, as the person, a file the wall kept from the
// job.
TEST_F(JobClaudeStateTest, ALinkInPlaceOfTheJobsSignInIsNotFollowed) {
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  write(folder_ / "elsewhere.json", sign_in("new", 2000).dump());
  fs::remove(job_ / ".credentials.json");
  fs::create_symlink(folder_ / "elsewhere.json", job_ / ".credentials.json");
  EXPECT_FALSE(hand_back_refreshed_sign_in(job_, person_));
  // A start replaces the link with the person's sign-in.
  ASSERT_TRUE(prepare_job_claude_state(job_, person_));
  EXPECT_FALSE(fs::is_symlink(job_ / ".credentials.json"));
  EXPECT_EQ(read_json_file(folder_ / "elsewhere.json"), sign_in("new", 2000));
}

}  // namespace
}  // namespace elvast
