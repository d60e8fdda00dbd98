/*
 * Checks how job grants are read from JSON, written back and widened, and what label each kind of
 * request gets. The JSON tests work on values alone, while the JobGrants fixture makes real
 * folders, because a folder is granted only if it exists. Several tests also ask
 * decide_claude_permission afterwards, to show that a recorded grant changes the decision and how
 * far it reaches.
 */
#include "devices/claude/job_access.h"

#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "core/temp_folder.h"
#include "devices/claude/permission_policy.h"

namespace elvast {
namespace {

namespace fs = std::filesystem;

Json json(std::string_view text) { return read_json(text).value(); }

// Parts of the wrong shape must fall back one by one without spoiling their neighbours. Web falls
// back to on and shell to off, so "yes" leaves web on and 1 leaves shell off.
TEST(JobAccessJson, DefaultsForMissingAndMisshapenParts) {
  for (std::string_view text : {"null", "{}", R"({"web": "yes"})", "[1]"}) {
    JobAccess access = parse_job_access(json(text));
    EXPECT_TRUE(access.web) << text;
    EXPECT_FALSE(access.shell) << text;
    EXPECT_TRUE(access.folders.empty() && access.programs.empty() && access.allowed.empty()) << text;
    EXPECT_EQ(access.scratch, std::nullopt) << text;
  }
  EXPECT_FALSE(parse_job_access(json(R"({"web": false})")).web);

  // Each list mixes usable and unusable entries: "/p" stays while 7 and null go, and the Bash
  // entry goes for want of a prefix. Programs is a plain string instead of a list and reads as
  // empty.
  JobAccess access = parse_job_access(json(R"({"folders": ["/p", 7, null], "allowed": [{"tool": "Bash"},
      {"tool": "Read", "prefix": "{}"}, 3], "programs": "npm", "allowedTools": ["x", {}], "shell": 1,
      "scratch": 5})"));
  EXPECT_EQ(access.folders, std::vector<fs::path>{"/p"});
  EXPECT_EQ(access.allowed, (std::vector<AllowedRequest>{{"Read", "{}"}}));
  EXPECT_TRUE(access.programs.empty());
  EXPECT_EQ(access.allowed_tools, std::vector<std::string>{"x"});
  EXPECT_FALSE(access.shell);
  EXPECT_EQ(access.scratch, std::nullopt);
}

// Web stays false here, the struct's own default but not the parser's, so the comparison holds
// only if false is written out. Scratch is tried both unset and set.
TEST(JobAccessJson, RoundTrip) {
  JobAccess access;
  access.folders = {"/a", "/b"};
  access.programs = {"npm"};
  access.shell = true;
  access.allowed = {{"Bash", R"({"command":"ls"})"}};
  access.allowed_tools = {"mcp__x"};
  Json written = job_access_to_json(access);
  EXPECT_EQ(written["scratch"], nullptr);
  EXPECT_EQ(written["allowed"], Json::parse(R"([{"prefix":"{\"command\":\"ls\"}","tool":"Bash"}])"));
  EXPECT_EQ(parse_job_access(written), access);
  access.scratch = "/s";
  EXPECT_EQ(parse_job_access(job_access_to_json(access)), access);
}

// The base is the only granted folder and "p" lies beside it, so requests for "p/docs" start out
// refused. Web is off so that a web grant shows as a change.
class JobGrants : public ::testing::Test {
 protected:
  JobGrants() {
    fs::create_directories(root_ / "p" / "docs");
    fs::create_directories(root_ / "base");
    access_.folders = {root_ / "base"};
    access_.web = false;
  }
  TempFolder root_;
  JobAccess access_;
};

// Covers the scope kinds and the exact label texts. No program is granted in the fixture, so
// "make" appears in its label as often as the command uses it, while "ls" is a builtin and leaves
// only the exact request. The folder labels come from the path text alone; "/p/docs" need not
// exist.
TEST_F(JobGrants, Scopes) {
  struct Case {
    std::string_view tool;
    Json input;
    GrantScope scope;
  };
  const std::vector<Case> cases = {
      {"AskUserQuestion", Json::object(), {"exact", ""}},
      {"WebSearch", Json{{"query", "q"}}, {"tool", "Allow reading the web for this job"}},
      {"Read", Json{{"file_path", "/p/docs/a.md"}}, {"folder", "Allow the folder /p/docs for this job"}},
      {"Read", Json{{"file_path", "C:\\p\\docs\\a.md"}}, {"folder", "Allow the folder C:\\p\\docs for this job"}},
      {"Read", Json{{"file_path", "/a.md"}}, {"folder", "Allow the folder / for this job"}},
      {"Read", Json{{"file_path", "a.md"}}, {"exact", "Allow exactly this request again for this job"}},
      {"Glob", Json{{"pattern", "*"}}, {"exact", "Allow exactly this request again for this job"}},
      {"Read", Json{{"file_path", "/"}}, {"exact", "Allow exactly this request again for this job"}},
      {"Bash", Json{{"command", "make all && cmake --build out && make x"}},
       {"program", "Allow \u201cmake\u201d, \u201ccmake\u201d, \u201cmake\u201d for this job"}},
      {"Bash", Json{{"command", "ls ../other"}}, {"exact", "Allow exactly this command again for this job"}},
      {"Bash", Json{{"command", "echo $(date)"}},
       {"shell", "Allow shell scripting for this job (its commands are then not checked against the project folder)"}},
      {"mcp__x__y", Json::object(), {"tool", "Allow \u201cmcp__x__y\u201d for this job"}},
  };
  for (const auto& c : cases) EXPECT_EQ(job_grant_scope(access_, c.tool, c.input), c.scope) << c.input.dump();
}

TEST_F(JobGrants, FolderGrantGoesBeforeTheBaseEachTime) {
  Json read{{"file_path", (root_ / "p" / "docs" / "a.md").string()}};
  EXPECT_FALSE(decide_claude_permission(access_, "Read", read).allowed());
  grant_request_for_job(access_, "Read", read);
  // The repeat lists the folder a second time but not the exact request, which is checked for
  // duplicates.
  grant_request_for_job(access_, "Read", read);
  EXPECT_EQ(access_.folders, (std::vector<fs::path>{root_ / "p" / "docs", root_ / "p" / "docs", root_ / "base"}));
  EXPECT_EQ(access_.allowed.size(), 1u);
  // Another file than the one requested, so only the folder grant can allow it.
  EXPECT_TRUE(decide_claude_permission(access_, "Read", Json{{"file_path", (root_ / "p" / "docs" / "b.md").string()}})
                  .allowed());

  // A folder that does not exist is not added; the exact request still is.
  grant_request_for_job(access_, "Write", Json{{"file_path", "/no/such/folder/x"}});
  EXPECT_EQ(access_.folders.size(), 3u);
  EXPECT_EQ(access_.allowed.size(), 2u);
}

// The written path "sub/x.txt" has the relative parent "sub", which must be stored joined to the
// base and placed before it.
TEST_F(JobGrants, RelativeFolderIsPlacedUnderTheBase) {
  fs::create_directories(root_ / "base" / "sub");
  grant_request_for_job(access_, "Write", Json{{"file_path", "sub/x.txt"}});
  EXPECT_EQ(access_.folders, (std::vector<fs::path>{root_ / "base" / "sub", root_ / "base"}));
}

TEST_F(JobGrants, ProgramsShellAndTools) {
  // "MAKE" matches the "make" added just before it, and "ls" is a builtin, which leaves two of the
  // four names.
  grant_request_for_job(access_, "Bash", Json{{"command", "make all && cmake --build out && MAKE x && ls"}});
  EXPECT_EQ(access_.programs, (std::vector<std::string>{"make", "cmake"}));
  // This command text was never allowed exactly, so the answer rests on the program grant.
  EXPECT_TRUE(decide_claude_permission(access_, "Bash", Json{{"command", "cmake --version"}}).allowed());

  Json outside{{"command", "ls ../other"}};
  // With no program to grant, only the exact text is recorded; the neighbouring "../else" must
  // stay refused.
  grant_request_for_job(access_, "Bash", outside);
  EXPECT_EQ(access_.programs.size(), 2u);
  EXPECT_TRUE(decide_claude_permission(access_, "Bash", outside).allowed());
  EXPECT_FALSE(decide_claude_permission(access_, "Bash", Json{{"command", "ls ../else"}}).allowed());

  grant_request_for_job(access_, "WebSearch", Json{{"query", "q"}});
  EXPECT_TRUE(access_.web);
  EXPECT_TRUE(access_.allowed_tools.empty());

  grant_request_for_job(access_, "mcp__x__y", Json::object());
  // The input differs, so a second exact request is recorded, but the tool is listed once.
  grant_request_for_job(access_, "mcp__x__y", Json{{"a", 1}});
  EXPECT_EQ(access_.allowed_tools, std::vector<std::string>{"mcp__x__y"});

  EXPECT_FALSE(access_.shell);
  // Command substitution cannot be split into commands, so the grant is for shell as a whole. From
  // then on any Bash request passes, even one naming the root folder.
  grant_request_for_job(access_, "Bash", Json{{"command", "echo $(date)"}});
  EXPECT_TRUE(access_.shell);
  EXPECT_TRUE(decide_claude_permission(access_, "Bash", Json{{"command", "rm -rf / --no-preserve-root"}}).allowed());
}

// The builtin comes along only because "cargo" makes the scope "program". A request with nothing
// but builtins gets the exact scope and adds no names.
TEST_F(JobGrants, PowershellBuiltinBesideAnUngrantedProgramIsAddedToo) {
  grant_request_for_job(access_, "PowerShell", Json{{"command", "cargo build; Get-ChildItem"}});
  EXPECT_EQ(access_.programs, (std::vector<std::string>{"cargo", "get-childitem"}));
}

}  // namespace
}  // namespace elvast
